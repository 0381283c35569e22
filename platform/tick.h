// Millisecond tick: unsigned 32-bit, monotonic, wrapping. Elapsed time is
// always computed as an unsigned difference so the wrap does no harm.
#pragma once

#include <cstdint>
#include <functional>

namespace corvant {

std::uint32_t TickCount();

// The real monotonic clock in milliseconds, never replaced: what the
// drivers' own waits run on (a port's poll does not know an injected tick).
std::int64_t MonotonicMilliseconds();

// Replaces the tick source (an empty function restores the monotonic clock).
// Used where the point is the arithmetic, such as a wrapping counter.
void SetTickSource(std::function<std::uint32_t()> source);

}  // namespace corvant
