/*
 * Drives a serial line through the driver ActiveCommDriver() gives and turns the results of reads
 * and writes into status codes. A port's methods share one handle slot: Open fills it, Close and
 * Fail mark it closed, and Read, Write and Wait reach the driver only while it holds an open
 * handle. The free functions work on the single object behind WindowPort(), once a COM number and
 * settings codes have been turned into a device name and a settings record.
 */
#include "serial/util.h"

#include <cstdio>

#include "platform/device_map.h"
#include "platform/telnet.h"

namespace corvant {

// WindowPort's object refers to this variable as its slot, so a value written here is at once the
// port's state.
CommHandle PortHandle = kPortNeverOpened;

SerialPort& WindowPort() {
  static SerialPort port(PortHandle);
  return port;
}

SerialPort::~SerialPort() {
  // Equal addresses mean the slot is the object's own. A port built on an outside slot leaves its
  // line open when it goes.
  if (&handle_ == &own_) Close();
}

// Used once a handle exists but cannot serve. Only the kind is set here, so the device, detail and
// OS error stored earlier stay; the false result lets Open return the call directly.
bool SerialPort::Fail(CommDriver& d, OpenFailure kind) {
  d.Close(handle_);
  handle_ = kPortClosed;
  failure_.kind = kind;
  return false;
}

bool SerialPort::Open(const std::string& device, const CommSettings& settings) {
  CommDriver& d = ActiveCommDriver();
  Close();
  failure_ = {};
  handle_ = d.Open(device);
  // The invalid handle has the same value as kPortClosed, so a failed open leaves the slot marked
  // closed with no further step.
  if (handle_ == kInvalidCommHandle) {
    failure_ = d.LastOpenFailure();
    return false;
  }
  failure_.device = d.LastOpenFailure().device;
  CommSettings current;
  // The values read are not used: being able to read them is the test for a serial line.
  if (!d.ReadSettings(handle_, &current)) return Fail(d, OpenFailure::NotSerial);
  if (!d.ApplySettings(handle_, settings)) {
    // A network server says how it answered the settings; a local device
    // that takes none is no serial line.
    if (const CommFailure why = d.LastOpenFailure(); why.kind == OpenFailure::ServerRefused) {
      failure_.detail = why.detail;
      failure_.osError = why.osError;
      return Fail(d, OpenFailure::ServerRefused);
    }
    return Fail(d, OpenFailure::NotSerial);
  }
  d.Purge(handle_);
  d.SetQueueSizes(handle_, 4096, 512);
  return true;
}

bool SerialPort::Close() {
  if (handle_ == kPortNeverOpened) return true;
  CommDriver& d = ActiveCommDriver();
  if (handle_ == kPortClosed) return true;  // nothing to reach
  d.Purge(handle_);
  // On failure the slot keeps the handle, so IsOpen() stays true and Close can be tried again.
  if (!d.Close(handle_)) return false;
  handle_ = kPortClosed;
  return true;
}

// Gives a status, not a byte count: with a count of 1, kPortDone means that one byte came, while
// with more the caller learns only that at least one did.
int SerialPort::Read(std::uint8_t* buffer, std::uint32_t count) {
  if (!IsOpen()) return kPortFailed;  // no status to be had: never act on status not given
  CommDriver& d = ActiveCommDriver();
  std::uint32_t errors = 0, queued = 0;
  if (!d.QueryStatus(handle_, &errors, &queued)) return kPortFailed;
  if (errors != 0) return kPortFailed;
  if (queued == 0) return kPortNothing;
  std::uint32_t got = 0;
  if (!d.Read(handle_, buffer, count, &got)) return kPortFailed;
  // A successful read that delivered nothing must not pass off a stale
  // buffer byte as received.
  return got == 0 ? kPortNothing : kPortDone;
}

int SerialPort::Write(const std::uint8_t* buffer, std::uint32_t count) {
  if (!IsOpen()) return kPortFailed;
  CommDriver& d = ActiveCommDriver();
  // Unread input is dropped too, so the reply to one command has to be read before the next is
  // written.
  d.Purge(handle_);
  std::uint32_t written = 0;
  return d.Write(handle_, buffer, count, &written) ? kPortDone : kPortFailed;
}

std::string SerialPort::ServerRefusal(std::uint32_t waitMs) {
  return IsOpen() ? ActiveCommDriver().ServerRefusal(handle_, waitMs) : std::string();
}

void SerialPort::Wait(std::uint32_t ms) {
  if (IsOpen()) ActiveCommDriver().WaitReadable(handle_, ms);
}

std::string ComDeviceName(std::int8_t port) {
  char name[16];
  // Windows needs the longer prefix above COM9. The longest result, for port 127, is 10 characters
  // and fits the buffer with its end mark.
  std::snprintf(name, sizeof name, port <= 9 ? "COM%d" : "\\\\.\\COM%d", port);
  return name;
}

CommSettings SettingsFromCodes(std::uint8_t baudIndex, std::uint8_t dataBitsCode,
                               std::uint8_t stopBitsCode, std::uint8_t parityCode) {
  static const std::uint32_t kBaud[] = {2400, 4800, 9600, 19200, 38400, 57600, 115200};
  CommSettings s;
  s.length = 28;
  // An index of 7 or more would read past the table, so it leaves the rate as it was.
  if (baudIndex < 7) s.baudRate = kBaud[baudIndex];
  if (dataBitsCode == 0) s.byteSize = 7;
  if (dataBitsCode == 1) s.byteSize = 8;
  if (stopBitsCode == 1) s.stopBits = kTwoStopBits;
  if (parityCode == 0) s.parity = kParityOdd;
  if (parityCode == 1) s.parity = kParityEven;
  return s;
}

bool OpenComPort(std::int8_t port, std::uint8_t baudIndex, std::uint8_t dataBitsCode,
                 std::uint8_t stopBitsCode, std::uint8_t parityCode) {
  return WindowPort().Open(ComDeviceName(port),
                           SettingsFromCodes(baudIndex, dataBitsCode, stopBitsCode, parityCode));
}

bool OpenComPort8N1(int portNumber) {
  return OpenComPort(static_cast<std::int8_t>(portNumber & 0xFF), kBaudCode115200,
                     kDataBitsCode8, kStopBitsCodeOne, kParityCodeNone);
}

// rfind at position 0 matches only at the start: a map entry /dev/ttyS0 is returned, while ttyS0
// alone gives the COM name.
std::string ComPortTarget(int portNumber) {
  const std::string name = ComDeviceName(static_cast<std::int8_t>(portNumber & 0xFF));
  if (!UsesDeviceMapFile() || portNumber <= 0) return name;
  const auto device = DeviceForName(ReadDeviceMap(), "COM" + std::to_string(portNumber));
  // Only what a line can open by itself: a relative path means nothing
  // outside the map.
  if (!device || (device->rfind('/', 0) != 0 && !telnet::IsNetworkUrl(*device))) return name;
  return *device;
}

bool OpenComTarget8N1(const std::string& target) {
  return WindowPort().Open(target, SettingsFromCodes(kBaudCode115200, kDataBitsCode8,
                                                     kStopBitsCodeOne, kParityCodeNone));
}

bool CloseComPort() { return WindowPort().Close(); }
int ReadComPort(std::uint8_t* buffer, std::uint32_t count) {
  return WindowPort().Read(buffer, count);
}
int WriteComPort(const std::uint8_t* buffer, std::uint32_t count) {
  return WindowPort().Write(buffer, count);
}
void WaitComPort(std::uint32_t ms) { WindowPort().Wait(ms); }
CommFailure LastPortFailure() { return WindowPort().LastFailure(); }

}  // namespace corvant
