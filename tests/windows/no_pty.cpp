// Windows has no pseudo-terminals. The shared suites name the pty fixture
// in tests that are filtered out here; should one run anyway, it fails
// saying why instead of failing to link.
#include <stdexcept>

#include "support/pty_port.h"

namespace corvant::test {

namespace {
[[noreturn]] void NoPty() { throw std::logic_error("pseudo-terminal tests do not run on Windows"); }
}  // namespace

PtyPort::PtyPort(int) { NoPty(); }
PtyPort::~PtyPort() = default;
void PtyPort::Send(const std::vector<std::uint8_t>&) { NoPty(); }
std::vector<std::uint8_t> PtyPort::Receive(int, int) { NoPty(); }
void PtyPort::HangUp() { NoPty(); }
ScopedDeviceMap::ScopedDeviceMap(const std::string&) { NoPty(); }
ScopedDeviceMap::~ScopedDeviceMap() = default;

}  // namespace corvant::test
