/*
 * Gives a test a pseudo-terminal in place of a serial port. The constructor opens the pair, writes
 * a map file naming the slave as COM<n>, and points an environment variable at that file; Send and
 * Receive then work the master end. The variable belongs to the whole process, so one map is in
 * force at a time, and leaving the scope unsets it.
 */
#include "support/pty_port.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/device_map.h"

namespace corvant::test {
namespace {
std::string TempPath(const char* stem) {
  char tmpl[] = "/tmp/corvant-XXXXXX";
  const int fd = mkstemp(tmpl);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  close(fd);
  unlink(tmpl);  // only the unique name is wanted
  return std::string(tmpl) + "-" + stem;
}
}  // namespace

PtyPort::PtyPort(int comNumber) {
  int slave = -1;
  termios raw{};
  // Without raw mode the terminal would echo input and translate bytes, such as 0x0D to 0x0A.
  cfmakeraw(&raw);
  if (openpty(&master_, &slave, nullptr, &raw, nullptr) != 0)
    throw std::runtime_error("openpty failed");
  slave_path_ = ttyname(slave);
  slave_keep_ = slave;
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_keep_, F_SETFD, FD_CLOEXEC);
  map_path_ = TempPath("map");
  std::ofstream(map_path_) << "COM" << comNumber << " " << slave_path_ << "\n";
  setenv(kSerialMapVariable, map_path_.c_str(), 1);
}

PtyPort::~PtyPort() {
  unsetenv(kSerialMapVariable);
  std::remove(map_path_.c_str());
  if (master_ >= 0) close(master_);
  if (slave_keep_ >= 0) close(slave_keep_);
}

void PtyPort::Send(const std::vector<std::uint8_t>& bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = write(master_, bytes.data() + off, bytes.size() - off);
    if (n > 0) {
      off += static_cast<std::size_t>(n);
    } else {
      // The master is non-blocking, so a full buffer makes write fail; wait up to 100 ms for room,
      // then retry from the same offset.
      pollfd p{master_, POLLOUT, 0};
      poll(&p, 1, 100);
    }
  }
}

std::vector<std::uint8_t> PtyPort::Receive(int waitMs, int quietMs) {
  std::vector<std::uint8_t> out;
  int wait = waitMs;
  for (;;) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, wait) <= 0 || !(p.revents & POLLIN)) break;
    std::uint8_t buf[512];
    const ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
    // Once bytes have come, the quiet limit replaces the first wait and restarts after each read.
    wait = quietMs;
  }
  return out;
}

void PtyPort::HangUp() {
  if (master_ >= 0) close(master_);
  master_ = -1;
}

ScopedDeviceMap::ScopedDeviceMap(const std::string& text) : path_(TempPath("map")) {
  std::ofstream(path_) << text;
  setenv(kSerialMapVariable, path_.c_str(), 1);
}

ScopedDeviceMap::~ScopedDeviceMap() {
  unsetenv(kSerialMapVariable);
  std::remove(path_.c_str());
}

}  // namespace corvant::test
