#include "platform/tick.h"

#include <ctime>

namespace corvant {
namespace {
std::function<std::uint32_t()>& Source() {
  static std::function<std::uint32_t()> source;
  return source;
}

std::uint32_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const auto ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                  static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<std::uint32_t>(ms);  // wraps every 49.7 days, by design
}
}  // namespace

std::uint32_t TickCount() { return Source() ? Source()() : MonotonicMs(); }

void SetTickSource(std::function<std::uint32_t()> source) { Source() = std::move(source); }

}  // namespace corvant
