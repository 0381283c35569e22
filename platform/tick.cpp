/*
 * Keeps one replaceable tick source beside the real monotonic clock. TickCount asks the source
 * when one is set and otherwise cuts the clock to 32 bits; MonotonicMilliseconds bypasses the
 * source.
 */
#include "platform/tick.h"

#include <ctime>

namespace corvant {
namespace {
// A function-local static is built on first use, so a call during another file's static
// initialization still finds it constructed.
std::function<std::uint32_t()>& Source() {
  static std::function<std::uint32_t()> source;
  return source;
}

}  // namespace

std::int64_t MonotonicMilliseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::uint32_t TickCount() {
  // Truncated to 32 bits: wraps every 49.7 days, by design.
  return Source() ? Source()() : static_cast<std::uint32_t>(MonotonicMilliseconds());
}

void SetTickSource(std::function<std::uint32_t()> source) { Source() = std::move(source); }

}  // namespace corvant
