// POSIX termios driver for CommDriver.
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>

#include "platform/comm.h"
#include "platform/comm_drivers.h"
#include "platform/device_map.h"
#include "platform/tick.h"

namespace corvant {
namespace {

struct Port {
  int fd = -1;
  bool counters = false;  // driver keeps line-error counters (TIOCGICOUNT)
  serial_icounter_struct base{};
  bool ownExclusive = false;  // we set TIOCEXCL, so we may clear it
  bool haveSaved = false;     // the line settings found at open, put back at close
  termios saved{};
  bool ownLowLatency = false;  // we turned low-latency mode on, so we turn it off
};

// Hands the line back as we found it: opening the wrong device (a terminal)
// must not leave it raw, without echo or Ctrl-C. The exclusive flag is
// cleared only where we set it; another program's flag is its own.
void Release(const Port& port) {
  if (port.haveSaved) tcsetattr(port.fd, TCSANOW, &port.saved);
  if (port.ownExclusive) ioctl(port.fd, TIOCNXCL);
  serial_struct ss{};
  if (port.ownLowLatency && ioctl(port.fd, TIOCGSERIAL, &ss) == 0) {
    ss.flags &= ~ASYNC_LOW_LATENCY;
    ioctl(port.fd, TIOCSSERIAL, &ss);
  }
}

// Every exchange is a short reply: a USB adapter that holds short input
// until its latency timer runs out (FTDI: 16 ms) costs that much on each.
// Low-latency mode makes ftdi_sio use 1 ms. A driver without the
// serial_struct (a pseudo-terminal) or that refuses the flag keeps its own.
bool AskLowLatency(int fd) {
  serial_struct ss{};
  if (ioctl(fd, TIOCGSERIAL, &ss) != 0 || (ss.flags & ASYNC_LOW_LATENCY)) return false;
  ss.flags |= ASYNC_LOW_LATENCY;
  return ioctl(fd, TIOCSSERIAL, &ss) == 0;
}

bool SpeedFor(std::uint32_t baud, speed_t* out) {
  static const std::pair<std::uint32_t, speed_t> kRates[] = {
      {1200, B1200},   {2400, B2400},   {4800, B4800},   {9600, B9600},     {19200, B19200},
      {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400}};
  for (const auto& [rate, code] : kRates)
    if (rate == baud) {
      *out = code;
      return true;
    }
  return false;
}

std::uint32_t BaudOf(speed_t s) {
  switch (s) {
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
    default: return 0;
  }
}

OpenFailure FailureFor(int err) {
  switch (err) {
    case ENOENT: case ENODEV: case ENXIO: return OpenFailure::Missing;
    case EBUSY: case EWOULDBLOCK: return OpenFailure::Busy;
    case EACCES: case EPERM: case EROFS: return OpenFailure::AccessDenied;
    default: return OpenFailure::Other;
  }
}

// Unix98 pseudo-terminal slaves have majors 136..143.
bool IsPseudoTerminalSlave(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  const unsigned m = major(st.st_rdev);
  return m >= 136 && m <= 143;
}

class PosixCommDriver final : public CommDriver {
 public:
  // A port left open at exit is released by the process end; its exclusive
  // flag is not, so clear it here.
  ~PosixCommDriver() override {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [h, port] : ports_) Release(port);
  }

  void HandBackAll() {
    const std::lock_guard<std::mutex> lock(mutex_);
    handedBack_ = true;
    for (auto& [h, port] : ports_) {
      tcflush(port.fd, TCOFLUSH);  // the close would wait for it to drain
      Release(port);
      port.haveSaved = port.ownExclusive = port.ownLowLatency = false;
    }
  }

  CommHandle Open(const std::string& name) override {
    failure_ = {};
    std::string com = name;
    if (com.rfind("\\\\.\\", 0) == 0) com.erase(0, 4);
    // A device path is opened as it is; a port name through the map.
    const auto device =
        com.rfind('/', 0) == 0 ? std::optional<std::string>(com) : DeviceForName(ReadDeviceMap(), com);
    if ((com[0] != '/' && !ComNumber(com)) || !device) {
      failure_.kind = OpenFailure::NoSuchPort;
      return kInvalidCommHandle;
    }
    failure_.device = *device;
    const int fd = ::open(device->c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Fail(errno);
    // flock closes the race between two openers and holds for root too;
    // TIOCEXCL keeps out openers that don't lock.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      ::close(fd);
      return Fail(err);
    }
    // Exclusive mode is a flag of the tty that outlives us while anyone
    // else holds the line open, as the simulator holds its pseudo-terminal:
    // there only the lock is taken, so a program that ends without closing
    // does not lock the next user out.
    // Root passes TIOCEXCL, so ask first: a line another program holds
    // exclusively is busy for us too.
    int exclusive = 0;
    if (ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) {
      ::close(fd);
      return Fail(EBUSY);
    }
    Port port;
    port.fd = fd;
    const std::lock_guard<std::mutex> lock(mutex_);
    if (handedBack_) {
      ::close(fd);
      return Fail(EINTR);
    }
    if (!IsPseudoTerminalSlave(fd)) port.ownExclusive = ioctl(fd, TIOCEXCL) == 0;
    port.haveSaved = tcgetattr(fd, &port.saved) == 0;
    port.ownLowLatency = AskLowLatency(fd);
    port.counters = ioctl(fd, TIOCGICOUNT, &port.base) == 0;
    const CommHandle h = next_++;
    ports_[h] = port;
    return h;
  }

  bool ReadSettings(CommHandle h, CommSettings* out) override {
    Port* p = Find(h);
    termios t{};
    if (!p || tcgetattr(p->fd, &t) != 0) return false;
    *out = {};
    out->baudRate = BaudOf(cfgetospeed(&t));
    switch (t.c_cflag & CSIZE) {
      case CS5: out->byteSize = 5; break;
      case CS6: out->byteSize = 6; break;
      case CS7: out->byteSize = 7; break;
      default: out->byteSize = 8; break;
    }
    out->parity = (t.c_cflag & PARENB) ? ((t.c_cflag & PARODD) ? kParityOdd : kParityEven)
                                       : kParityNone;
    out->stopBits = (t.c_cflag & CSTOPB) ? kTwoStopBits : kOneStopBit;
    return true;
  }

  bool ApplySettings(CommHandle h, const CommSettings& s) override {
    Port* p = Find(h);
    speed_t speed{};
    if (!p || !SpeedFor(s.baudRate, &speed)) return false;
    tcflag_t size = 0;
    switch (s.byteSize) {
      case 5: size = CS5; break;
      case 6: size = CS6; break;
      case 7: size = CS7; break;
      case 8: size = CS8; break;
      default: return false;
    }
    if (s.parity > kParityEven || (s.stopBits != kOneStopBit && s.stopBits != kTwoStopBits))
      return false;
    termios t{};
    if (tcgetattr(p->fd, &t) != 0) return false;
    cfmakeraw(&t);  // every byte passed unchanged
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL);
    t.c_cflag |= size | CLOCAL | CREAD;
    if (s.parity != kParityNone) t.c_cflag |= PARENB | (s.parity == kParityOdd ? PARODD : 0);
    if (s.stopBits == kTwoStopBits) t.c_cflag |= CSTOPB;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (cfsetispeed(&t, speed) != 0 || cfsetospeed(&t, speed) != 0) return false;
    if (tcsetattr(p->fd, TCSANOW, &t) != 0) return false;
    int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(p->fd, TIOCMBIC, &lines);  // not every device has modem lines
    return true;
  }

  bool SetQueueSizes(CommHandle h, std::uint32_t, std::uint32_t) override {
    return Find(h) != nullptr;  // a recommendation the tty layer has no use for
  }

  bool Purge(CommHandle h) override {
    Port* p = Find(h);
    return p && tcflush(p->fd, TCIOFLUSH) == 0;
  }

  bool QueryStatus(CommHandle h, std::uint32_t* errors, std::uint32_t* queued) override {
    Port* p = Find(h);
    if (!p) return false;
    pollfd pfd{p->fd, POLLIN, 0};
    if (poll(&pfd, 1, 0) < 0 && errno != EINTR) return false;
    if (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;  // hung up or gone
    int count = 0;
    if (ioctl(p->fd, TIOCINQ, &count) != 0) return false;
    std::uint32_t flags = 0;
    if (p->counters) {
      serial_icounter_struct now{};
      if (ioctl(p->fd, TIOCGICOUNT, &now) == 0) {
        if (now.frame != p->base.frame) flags |= kCommErrFrame;
        if (now.parity != p->base.parity) flags |= kCommErrParity;
        if (now.overrun != p->base.overrun || now.buf_overrun != p->base.buf_overrun)
          flags |= kCommErrOverrun;
        if (now.brk != p->base.brk) flags |= kCommErrBreak;
        p->base = now;
      }
    }
    *errors = flags;
    *queued = static_cast<std::uint32_t>(count < 0 ? 0 : count);
    return true;
  }

  bool Read(CommHandle h, std::uint8_t* buf, std::uint32_t count, std::uint32_t* got) override {
    Port* p = Find(h);
    *got = 0;
    if (!p) return false;
    const ssize_t n = ::read(p->fd, buf, count);
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    *got = static_cast<std::uint32_t>(n);
    return true;
  }

  bool Write(CommHandle h, const std::uint8_t* buf, std::uint32_t count,
             std::uint32_t* written) override {
    Port* p = Find(h);
    *written = 0;
    if (!p) return false;
    const std::int64_t deadline = MonotonicMilliseconds() + 1000;  // a full output queue may drain slowly
    while (*written < count) {
      const ssize_t n = ::write(p->fd, buf + *written, count - *written);
      if (n > 0) {
        *written += static_cast<std::uint32_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
      const std::int64_t left = deadline - MonotonicMilliseconds();
      if (left <= 0) return false;
      pollfd pfd{p->fd, POLLOUT, 0};
      if (poll(&pfd, 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
      if (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
    }
    return true;
  }

  bool Close(CommHandle h) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto it = ports_.find(h);
    if (it == ports_.end()) return false;
    // Exclusive mode is a flag of the tty, not of our descriptor: clear it, or
    // the next opener is refused while anyone else still holds the line.
    Release(it->second);
    const int fd = it->second.fd;
    ports_.erase(it);
    return ::close(fd) == 0 || errno == EINTR;
  }

  void WaitReadable(CommHandle h, std::uint32_t ms) override {
    Port* p = Find(h);
    if (!p) return;
    const std::int64_t deadline = MonotonicMilliseconds() + ms;
    for (;;) {
      const std::int64_t left = deadline - MonotonicMilliseconds();
      if (left <= 0) return;
      pollfd pfd{p->fd, POLLIN, 0};
      const int r = poll(&pfd, 1, static_cast<int>(left));
      if (r < 0 && errno == EINTR) continue;
      return;
    }
  }

  CommFailure LastOpenFailure() const override { return failure_; }

 private:
  // Each line uses its own handle from its own thread: the lock guards the
  // table, and a port's entry stays where it is until its own Close.
  Port* Find(CommHandle h) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (handedBack_) return nullptr;  // nothing more goes on a line handed back
    const auto it = ports_.find(h);
    return it == ports_.end() ? nullptr : &it->second;
  }
  CommHandle Fail(int err) {
    failure_.kind = FailureFor(err);
    failure_.osError = err;
    return kInvalidCommHandle;
  }

  std::mutex mutex_;
  std::map<CommHandle, Port> ports_;
  CommHandle next_ = 1;
  bool handedBack_ = false;  // the process is ending at once
  // Per thread: a failed open is asked about by the thread that made it.
  static thread_local CommFailure failure_;
};

thread_local CommFailure PosixCommDriver::failure_;

PosixCommDriver& Posix() {
  static PosixCommDriver posix;
  return posix;
}

}  // namespace

CommDriver& LocalCommDriver() { return Posix(); }

void HandBackLocalLines() { Posix().HandBackAll(); }

const char* OpenFailureText(OpenFailure kind) {
  switch (kind) {
    case OpenFailure::None: return "no error";
    case OpenFailure::NoSuchPort: return "no such port in the serial device map";
    case OpenFailure::Missing: return "device missing";
    case OpenFailure::Busy: return "busy: another program holds the port";
    case OpenFailure::AccessDenied:
      return "permission denied (on Linux the user needs the dialout group)";
    case OpenFailure::NotSerial: return "not a serial device";
    case OpenFailure::Other: return "cannot open";
    case OpenFailure::Unreachable: return "no connection to the serial device server";
    case OpenFailure::ServerRefused: return "the serial device server refused the port";
  }
  return "cannot open";
}

}  // namespace corvant
