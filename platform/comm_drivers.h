// The drivers behind ActiveCommDriver, for the dispatcher that chooses
// between them and for tests and benchmarks that want one directly.
#pragma once

#include "platform/comm.h"

namespace corvant {

// Local serial devices (termios; the Win32 Comm API on Windows).
CommDriver& LocalCommDriver();
// Serial lines behind a device server: rfc2217:// and socket:// URLs.
CommDriver& NetworkCommDriver();

// Connect plus negotiation, and the wait for the answers to line settings,
// are each bounded by this.
inline constexpr int kNetOpenLimitMs = 3000;
// How long a close waits for the server to let go of the line.
inline constexpr int kNetCloseLimitMs = 1000;

}  // namespace corvant
