#include <ctime>

#include "platform/tick.h"

namespace corvant {

std::int64_t MonotonicMilliseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::uint32_t SystemTickCount() {
  // Truncated to 32 bits: wraps every 49.7 days, by design.
  return static_cast<std::uint32_t>(MonotonicMilliseconds());
}

}  // namespace corvant
