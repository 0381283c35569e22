#include <windows.h>

#include "platform/tick.h"

namespace corvant {

// Milliseconds since boot; wraps every 49.7 days, which the unsigned
// differences of the callers absorb.
std::uint32_t SystemTickCount() { return GetTickCount(); }

std::int64_t MonotonicMilliseconds() { return static_cast<std::int64_t>(GetTickCount64()); }

}  // namespace corvant
