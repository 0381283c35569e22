#include "platform/tick.h"

namespace corvant {
namespace {
std::function<std::uint32_t()>& Source() {
  static std::function<std::uint32_t()> source;
  return source;
}
}  // namespace

std::uint32_t TickCount() { return Source() ? Source()() : SystemTickCount(); }

void SetTickSource(std::function<std::uint32_t()> source) { Source() = std::move(source); }

}  // namespace corvant
