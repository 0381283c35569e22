// The floor a program can reach on a serial line: frames built beforehand,
// one flush, one write, then poll and read whatever has come until the
// length byte says the reply is complete. No port layer, no logging. Run on
// the same simulated line as the program, it shows what the line itself
// (pseudo-terminal and simulator) adds to the wire time.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace corvant::bench {

class BareLine {
 public:
  explicit BareLine(const std::string& device) {
    fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return;
    termios t{};
    tcgetattr(fd_, &t);
    cfmakeraw(&t);
    cfsetspeed(&t, B115200);
    tcsetattr(fd_, TCSANOW, &t);
  }
  ~BareLine() {
    if (fd_ >= 0) ::close(fd_);
  }
  BareLine(const BareLine&) = delete;
  BareLine& operator=(const BareLine&) = delete;

  bool Ok() const { return fd_ >= 0; }

  // One exchange; false when no complete reply came within `limitMs`.
  bool Exchange(const std::vector<std::uint8_t>& frame, int limitMs = 1000) {
    std::uint8_t reply[300];
    std::size_t have = 0, want = 3;
    tcflush(fd_, TCIFLUSH);
    if (::write(fd_, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) return false;
    while (have < want) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, limitMs) <= 0) return false;
      const ssize_t n = ::read(fd_, reply + have, want - have);
      if (n <= 0) continue;
      std::size_t got = static_cast<std::size_t>(n);
      if (have == 0) {  // whatever comes before the start byte is dropped
        const auto* stx = static_cast<const std::uint8_t*>(std::memchr(reply, 0x02, got));
        if (!stx) continue;
        got -= static_cast<std::size_t>(stx - reply);
        std::memmove(reply, stx, got);
      }
      have += got;
      if (have >= 3) want = 5u + reply[2];
    }
    return true;
  }

 private:
  int fd_ = -1;
};

}  // namespace corvant::bench
