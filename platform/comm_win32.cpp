// Win32 communications driver for CommDriver: the port is the file that
// CreateFile opens by its COM name, driven through the Comm API.
//
// The handle is opened for overlapped I/O so that the wait for input can
// sleep in WaitCommEvent with a bound; every transfer still completes (or is
// cancelled) before its call returns, so callers see synchronous calls.
#include <windows.h>

#include <map>

#include "platform/comm.h"
#include "platform/comm_drivers.h"

namespace corvant {
namespace {

constexpr DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
constexpr DWORD kEventMask = EV_RXCHAR | EV_ERR | EV_BREAK;
// A write of a few bytes with no flow control takes microseconds; this only
// bounds a line that will not drain.
constexpr DWORD kWriteLimitMs = 1000;

struct Port {
  HANDLE file = INVALID_HANDLE_VALUE;
  HANDLE io = nullptr;    // event of the transfers
  HANDLE wait = nullptr;  // event of WaitCommEvent
  DWORD heldErrors = 0;   // taken by the wait's status query, owed to the next QueryStatus
};

OpenFailure FailureFor(DWORD err) {
  switch (err) {
    case ERROR_FILE_NOT_FOUND: case ERROR_PATH_NOT_FOUND: case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST: case ERROR_INVALID_NAME: return OpenFailure::Missing;
    // A COM port that another program holds is refused with "access denied".
    case ERROR_ACCESS_DENIED: case ERROR_SHARING_VIOLATION: return OpenFailure::Busy;
    default: return OpenFailure::Other;
  }
}

std::uint32_t ErrorsOf(DWORD ce) {
  std::uint32_t flags = 0;
  if (ce & CE_FRAME) flags |= kCommErrFrame;
  if (ce & CE_RXPARITY) flags |= kCommErrParity;
  if (ce & (CE_OVERRUN | CE_RXOVER)) flags |= kCommErrOverrun;
  if (ce & CE_BREAK) flags |= kCommErrBreak;
  return flags;
}

// Runs one overlapped transfer to its end: a transfer not done within
// `limitMs` is cancelled and fails.
bool Finish(HANDLE file, OVERLAPPED* ov, BOOL started, DWORD limitMs, DWORD* done) {
  *done = 0;
  if (!started) {
    if (GetLastError() != ERROR_IO_PENDING) return false;
    if (WaitForSingleObject(ov->hEvent, limitMs) != WAIT_OBJECT_0) {
      CancelIo(file);
      GetOverlappedResult(file, ov, done, TRUE);
      return false;
    }
  }
  return GetOverlappedResult(file, ov, done, TRUE) != 0;
}

class Win32CommDriver final : public CommDriver {
 public:
  ~Win32CommDriver() override {
    for (auto& [h, port] : ports_) Release(port);
  }

  CommHandle Open(const std::string& name) override {
    failure_ = {};
    failure_.device = name;
    // Read/write, no sharing, existing devices only.
    const HANDLE file = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD err = GetLastError();
      failure_.kind = FailureFor(err);
      failure_.osError = static_cast<int>(err);
      return kInvalidCommHandle;
    }
    Port port;
    port.file = file;
    port.io = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    port.wait = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!port.io || !port.wait) {
      failure_.kind = OpenFailure::Other;
      failure_.osError = static_cast<int>(GetLastError());
      Release(port);
      return kInvalidCommHandle;
    }
    // Reads take what is queued and return at once; the port logic never
    // reads more than the status query says is there.
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = MAXDWORD;
    t.WriteTotalTimeoutConstant = kWriteLimitMs;
    SetCommTimeouts(file, &t);  // a device that refuses is no serial port: its state read fails
    SetCommMask(file, kEventMask);
    const auto h = reinterpret_cast<CommHandle>(file);
    ports_[h] = port;
    return h;
  }

  bool ReadSettings(CommHandle h, CommSettings* out) override {
    Port* p = Find(h);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!p || !GetCommState(p->file, &dcb)) return false;
    *out = {};
    out->length = dcb.DCBlength;
    out->baudRate = dcb.BaudRate;
    out->byteSize = dcb.ByteSize;
    out->parity = dcb.Parity;
    out->stopBits = dcb.StopBits;
    return true;
  }

  bool ApplySettings(CommHandle h, const CommSettings& s) override {
    Port* p = Find(h);
    if (!p) return false;
    // Built from zero: no parity check, no flow control of either kind,
    // DTR and RTS held off, no replacement of bytes, no abort on error.
    DCB dcb{};
    dcb.DCBlength = s.length;
    dcb.BaudRate = s.baudRate;
    dcb.ByteSize = s.byteSize;
    dcb.Parity = s.parity;
    dcb.StopBits = s.stopBits;
    // Two fields may not stay 0: Windows supports binary mode only, and its
    // serial driver refuses a record whose XON and XOFF characters are the
    // same. With software flow control off, neither character is used.
    dcb.fBinary = TRUE;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    return SetCommState(p->file, &dcb) != 0;
  }

  bool SetQueueSizes(CommHandle h, std::uint32_t in, std::uint32_t out) override {
    Port* p = Find(h);
    return p && SetupComm(p->file, in, out);
  }

  bool Purge(CommHandle h) override {
    Port* p = Find(h);
    return p && PurgeComm(p->file, kPurgeAll);
  }

  bool QueryStatus(CommHandle h, std::uint32_t* errors, std::uint32_t* queued) override {
    Port* p = Find(h);
    DWORD ce = 0;
    COMSTAT st{};
    if (!p || !ClearCommError(p->file, &ce, &st)) return false;
    *errors = ErrorsOf(ce | p->heldErrors);
    p->heldErrors = 0;
    *queued = st.cbInQue;
    return true;
  }

  bool Read(CommHandle h, std::uint8_t* buf, std::uint32_t count, std::uint32_t* got) override {
    Port* p = Find(h);
    *got = 0;
    if (!p) return false;
    OVERLAPPED ov{};
    ov.hEvent = p->io;
    ResetEvent(p->io);
    DWORD n = 0;
    const BOOL started = ReadFile(p->file, buf, count, nullptr, &ov);
    const bool ok = Finish(p->file, &ov, started, kWriteLimitMs, &n);
    *got = n;
    return ok;
  }

  bool Write(CommHandle h, const std::uint8_t* buf, std::uint32_t count,
             std::uint32_t* written) override {
    Port* p = Find(h);
    *written = 0;
    if (!p) return false;
    OVERLAPPED ov{};
    ov.hEvent = p->io;
    ResetEvent(p->io);
    DWORD n = 0;
    const BOOL started = WriteFile(p->file, buf, count, nullptr, &ov);
    // The driver's own write time-out ends the transfer first; the bound
    // here only covers a driver that ignores it.
    const bool ok = Finish(p->file, &ov, started, 2 * kWriteLimitMs, &n);
    *written = n;
    return ok && n == count;
  }

  bool Close(CommHandle h) override {
    const auto it = ports_.find(h);
    if (it == ports_.end()) return false;
    Port port = it->second;
    if (!CloseHandle(port.file)) return false;
    port.file = INVALID_HANDLE_VALUE;
    Release(port);
    ports_.erase(it);
    return true;
  }

  void WaitReadable(CommHandle h, std::uint32_t ms) override {
    Port* p = Find(h);
    if (!p || ms == 0 || InputOrFault(p)) return;
    OVERLAPPED ov{};
    ov.hEvent = p->wait;
    ResetEvent(p->wait);
    DWORD mask = 0, n = 0;
    if (WaitCommEvent(p->file, &mask, &ov)) return;  // an event was already waiting
    if (GetLastError() != ERROR_IO_PENDING) {
      // No event wait on this device: sleep a little rather than let the
      // caller's loop spin.
      Sleep(ms < 10 ? ms : 10);
      return;
    }
    // A byte that came between the first look and arming the wait raised
    // no event; look once more before sleeping.
    if (InputOrFault(p) || WaitForSingleObject(p->wait, ms) != WAIT_OBJECT_0) {
      // Setting the mask again completes a pending wait at once.
      SetCommMask(p->file, kEventMask);
      if (WaitForSingleObject(p->wait, 100) != WAIT_OBJECT_0) CancelIo(p->file);
    }
    GetOverlappedResult(p->file, &ov, &n, TRUE);
  }

  CommFailure LastOpenFailure() const override { return failure_; }

 private:
  Port* Find(CommHandle h) {
    const auto it = ports_.find(h);
    return it == ports_.end() ? nullptr : &it->second;
  }

  // Input queued, a line error or no status at all: nothing to wait for.
  // Error flags the query clears are kept for the next QueryStatus.
  static bool InputOrFault(Port* p) {
    DWORD ce = 0;
    COMSTAT st{};
    if (!ClearCommError(p->file, &ce, &st)) return true;
    p->heldErrors |= ce;
    return ce != 0 || st.cbInQue > 0;
  }

  static void Release(Port& port) {
    if (port.file != INVALID_HANDLE_VALUE) CloseHandle(port.file);
    if (port.io) CloseHandle(port.io);
    if (port.wait) CloseHandle(port.wait);
  }

  std::map<CommHandle, Port> ports_;
  CommFailure failure_;
};

}  // namespace

CommDriver& LocalCommDriver() {
  static Win32CommDriver win32;
  return win32;
}

// The device's settings are not kept at open, so there is nothing to put
// back: the handles close with the process.
void HandBackLocalLines() {}

const char* OpenFailureText(OpenFailure kind) {
  switch (kind) {
    case OpenFailure::None: return "no error";
    case OpenFailure::NoSuchPort: return "no such port in the registry's serial device map";
    case OpenFailure::Missing: return "device missing";
    case OpenFailure::Busy: return "busy: another program holds the port";
    case OpenFailure::AccessDenied: return "access denied";
    case OpenFailure::NotSerial: return "not a serial device";
    case OpenFailure::Other: return "cannot open";
    case OpenFailure::Unreachable: return "no connection to the serial device server";
    case OpenFailure::ServerRefused: return "the serial device server refused the port";
  }
  return "cannot open";
}

}  // namespace corvant
