#include "serial/util.h"

#include <cstdio>

namespace corvant {

CommHandle PortHandle = kPortNeverOpened;

namespace {
CommFailure g_failure;

bool PortIsOpen() { return PortHandle != kPortNeverOpened && PortHandle != kPortClosed; }

bool Fail(CommDriver& d, OpenFailure kind) {
  d.Close(PortHandle);
  PortHandle = kPortClosed;
  g_failure.kind = kind;
  return false;
}
}  // namespace

std::string ComDeviceName(std::int8_t port) {
  char name[16];
  std::snprintf(name, sizeof name, port <= 9 ? "COM%d" : "\\\\.\\COM%d", port);
  return name;
}

CommSettings SettingsFromCodes(std::uint8_t baudIndex, std::uint8_t dataBitsCode,
                               std::uint8_t stopBitsCode, std::uint8_t parityCode) {
  static const std::uint32_t kBaud[] = {2400, 4800, 9600, 19200, 38400, 57600, 115200};
  CommSettings s;
  s.length = 28;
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
  CommDriver& d = ActiveCommDriver();
  CloseComPort();
  g_failure = {};
  PortHandle = d.Open(ComDeviceName(port));
  if (PortHandle == kInvalidCommHandle) {
    g_failure = d.LastOpenFailure();
    return false;
  }
  g_failure.device = d.LastOpenFailure().device;
  CommSettings current;
  if (!d.ReadSettings(PortHandle, &current)) return Fail(d, OpenFailure::NotSerial);
  if (!d.ApplySettings(PortHandle, SettingsFromCodes(baudIndex, dataBitsCode, stopBitsCode,
                                                     parityCode)))
    return Fail(d, OpenFailure::NotSerial);
  d.Purge(PortHandle);
  d.SetQueueSizes(PortHandle, 4096, 512);
  return true;
}

bool OpenComPort8N1(int portNumber) {
  return OpenComPort(static_cast<std::int8_t>(portNumber & 0xFF), 6, 1, 0, 2);
}

bool CloseComPort() {
  if (PortHandle == kPortNeverOpened) return true;
  CommDriver& d = ActiveCommDriver();
  if (PortHandle == kPortClosed) return true;  // nothing to reach
  d.Purge(PortHandle);
  if (!d.Close(PortHandle)) return false;
  PortHandle = kPortClosed;
  return true;
}

int ReadComPort(std::uint8_t* buffer, std::uint32_t count) {
  if (!PortIsOpen()) return -3;  // no status to be had: never act on status not given
  CommDriver& d = ActiveCommDriver();
  std::uint32_t errors = 0, queued = 0;
  if (!d.QueryStatus(PortHandle, &errors, &queued)) return -3;
  if (errors != 0) return -3;
  if (queued == 0) return 0;
  std::uint32_t got = 0;
  if (!d.Read(PortHandle, buffer, count, &got)) return -3;
  // A successful read that delivered nothing must not pass off a stale
  // buffer byte as received.
  return got == 0 ? 0 : 1;
}

int WriteComPort(const std::uint8_t* buffer, std::uint32_t count) {
  if (!PortIsOpen()) return -3;
  CommDriver& d = ActiveCommDriver();
  d.Purge(PortHandle);
  std::uint32_t written = 0;
  return d.Write(PortHandle, buffer, count, &written) ? 1 : -3;
}

void WaitComPort(std::uint32_t ms) {
  if (!PortIsOpen()) return;
  ActiveCommDriver().WaitReadable(PortHandle, ms);
}

CommFailure LastPortFailure() { return g_failure; }

}  // namespace corvant
