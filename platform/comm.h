// Serial communications as the port logic needs them: open a named COM
// device, read/apply line settings, purge, status, read, write, close, and a
// wait for input. One interface, so the port logic runs unchanged on the
// platform's driver and on the scripted driver the tests use.
#pragma once

#include <cstdint>
#include <string>

namespace corvant {

// Handle of an open device inside a driver. Never 0 and never -1: those two
// values are taken by the port logic (nothing opened yet / closed marker).
using CommHandle = std::intptr_t;
inline constexpr CommHandle kInvalidCommHandle = -1;

// The subset of a device-control record the port logic fills. Zero-filled
// fields mean: 1 stop bit, no parity, no flow control, DTR/RTS off.
struct CommSettings {
  std::uint32_t length = 0;    // record length, set to 28 by the port logic
  std::uint32_t baudRate = 0;  // bits per second
  std::uint8_t byteSize = 0;   // data bits
  std::uint8_t parity = 0;     // 0 none, 1 odd, 2 even
  std::uint8_t stopBits = 0;   // 0 one, 2 two
};

inline constexpr std::uint8_t kParityNone = 0;
inline constexpr std::uint8_t kParityOdd = 1;
inline constexpr std::uint8_t kParityEven = 2;
inline constexpr std::uint8_t kOneStopBit = 0;
inline constexpr std::uint8_t kTwoStopBits = 2;

// Line-error flags reported (and cleared) by QueryStatus.
enum CommError : std::uint32_t {
  kCommErrFrame = 1u << 0,
  kCommErrParity = 1u << 1,
  kCommErrOverrun = 1u << 2,
  kCommErrBreak = 1u << 3,
};

// Why an open failed, so a command-line tool can say more than the window's
// fixed box. `osError` keeps errno, or GetLastError on Windows (0 when not
// from the OS); OsErrorText (platform/os.h) words it.
// Unreachable and ServerRefused are for ports on the network: no connection
// within the limit, or a server that closed or would not speak RFC 2217.
enum class OpenFailure {
  None, NoSuchPort, Missing, Busy, AccessDenied, NotSerial, Other, Unreachable, ServerRefused
};
struct CommFailure {
  OpenFailure kind = OpenFailure::None;
  int osError = 0;
  std::string device;  // the device path (or URL) the name mapped to, when known
  std::string detail;  // what a network server said when it refused, one line
};
const char* OpenFailureText(OpenFailure kind);

class CommDriver {
 public:
  virtual ~CommDriver() = default;
  // Opens the device behind a COM name ("COM3", "\\.\COM12") read/write and
  // exclusively. Returns kInvalidCommHandle on failure.
  virtual CommHandle Open(const std::string& name) = 0;
  virtual bool ReadSettings(CommHandle h, CommSettings* out) = 0;
  virtual bool ApplySettings(CommHandle h, const CommSettings& s) = 0;
  virtual bool SetQueueSizes(CommHandle h, std::uint32_t in, std::uint32_t out) = 0;
  // Discards both queues and aborts pending transfers.
  virtual bool Purge(CommHandle h) = 0;
  // Reports and clears line-error flags and gives the number of queued
  // input bytes. False when the status cannot be had (closed, hung up).
  virtual bool QueryStatus(CommHandle h, std::uint32_t* errors, std::uint32_t* queued) = 0;
  virtual bool Read(CommHandle h, std::uint8_t* buf, std::uint32_t count, std::uint32_t* got) = 0;
  virtual bool Write(CommHandle h, const std::uint8_t* buf, std::uint32_t count,
                     std::uint32_t* written) = 0;
  virtual bool Close(CommHandle h) = 0;
  // Blocks until input is queued, the line fails, or `ms` have passed.
  virtual void WaitReadable(CommHandle h, std::uint32_t ms) = 0;
  // Details of the last failed Open.
  virtual CommFailure LastOpenFailure() const = 0;
  // A raw network port whose server closed the connection having sent
  // nothing but text, never a byte a module would send (ser2net's "Port
  // already in use"): the server's words, one line. Such a server refused
  // the line, whenever its refusal arrived: at the open or only during the
  // first exchange. Waits up to `waitMs` for a server that has not started
  // or not finished saying so. Empty for every other line.
  virtual std::string ServerRefusal(CommHandle h, std::uint32_t waitMs) {
    (void)h;
    (void)waitMs;
    return {};
  }
};

// The driver the port logic uses unless replaced: the platform's own (the
// Win32 Comm API, termios), with an rfc2217:// or socket:// URL (named
// directly, or by a map line) opened over the network.
CommDriver& ActiveCommDriver();
// Replaces the driver (nullptr restores the usual one). Tests only.
void SetCommDriver(CommDriver* driver);

// For an exit that cannot wait for the lines' own closes: every local line
// still open gets its settings back as found at open and loses the
// exclusive flag we set; output not yet sent is dropped rather than waited
// for, and no local line opens after. Quick: it waits for no device.
void HandBackLocalLines();

// A program that can be stopped (Ctrl-C) names here what says it was: an
// open that waits (a network port's connection, negotiation and line
// settings, up to kNetOpenLimitMs each) looks at it every few tens of
// milliseconds and gives up, failing with EINTR. Called from any thread.
void SetOpenCancel(bool (*cancelled)());
bool OpenCancelled();

}  // namespace corvant
