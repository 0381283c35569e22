// The one serial port of the program: open by COM number with line settings
// given as small codes, close, read what has arrived, write.
#pragma once

#include <cstdint>
#include <string>

#include "platform/comm.h"

namespace corvant {

// 0: nothing opened since start; -1: closed marker; else an open port.
extern CommHandle PortHandle;
inline constexpr CommHandle kPortNeverOpened = 0;
inline constexpr CommHandle kPortClosed = kInvalidCommHandle;

// What ReadComPort and WriteComPort return.
inline constexpr int kPortDone = 1;      // a read was made / the write call succeeded
inline constexpr int kPortNothing = 0;   // nothing waiting
inline constexpr int kPortFailed = -3;   // line error, failed call, or no status to be had

// The settings codes of OpenComPort, by name; OpenComPort8N1 uses these.
inline constexpr std::uint8_t kBaudCode115200 = 6;
inline constexpr std::uint8_t kDataBitsCode8 = 1;
inline constexpr std::uint8_t kStopBitsCodeOne = 0;
inline constexpr std::uint8_t kParityCodeNone = 2;

// One serial port: its handle and why its last open failed. The free
// functions below act on the window's port; a tool that works several
// lines at once holds one of these per line, each used from one thread.
class SerialPort {
 public:
  SerialPort() : handle_(own_) {}
  // Uses `handle` as its handle slot (the window's port uses PortHandle).
  explicit SerialPort(CommHandle& handle) : handle_(handle) {}
  ~SerialPort();  // closes a port it owns the slot of
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // `device`: a port name the serial device map knows ("COM3",
  // "\\.\COM12"), or what a map line may name: a device path or a
  // network port's URL. Closes whatever was open first.
  bool Open(const std::string& device, const CommSettings& settings);
  bool Close();
  int Read(std::uint8_t* buffer, std::uint32_t count);
  int Write(const std::uint8_t* buffer, std::uint32_t count);
  void Wait(std::uint32_t ms);
  bool IsOpen() const { return handle_ != kPortNeverOpened && handle_ != kPortClosed; }
  // The words of a network server that refused the line after it opened
  // (CommDriver::ServerRefusal); empty for every other line.
  std::string ServerRefusal(std::uint32_t waitMs);
  const CommFailure& LastFailure() const { return failure_; }

 private:
  bool Fail(CommDriver& d, OpenFailure kind);
  CommHandle own_ = kPortNeverOpened;
  CommHandle& handle_;
  CommFailure failure_;
};

// The window's port, whose handle is PortHandle.
SerialPort& WindowPort();

// Codes: baudIndex 0..6 = 2400..115200; dataBitsCode 0 = 7, 1 = 8;
// stopBitsCode 0 = one, 1 = two; parityCode 0 odd, 1 even, 2 none. Any other
// code leaves its field 0.
bool OpenComPort(std::int8_t port, std::uint8_t baudIndex, std::uint8_t dataBitsCode,
                 std::uint8_t stopBitsCode, std::uint8_t parityCode);
bool CloseComPort();
// 1 a read was made, 0 nothing waiting, -3 error (line error, failed read,
// or no status to be had, e.g. no port open or the line hung up).
int ReadComPort(std::uint8_t* buffer, std::uint32_t count);
// 1 the write call succeeded, -3 it failed. Purges both queues first.
int WriteComPort(const std::uint8_t* buffer, std::uint32_t count);
// Waits until input is queued, the line fails, or `ms` have passed.
void WaitComPort(std::uint32_t ms);

// The fixed line settings every caller uses: 115200 baud, 8N1.
bool OpenComPort8N1(int portNumber);

// What opening COM `portNumber` reaches as the map reads now: the device
// path or URL the map file names for it, else its COM name (the registry's
// names, and a name the map lacks, which then fails to open as usual). A
// window binds this at Open, so that a map rewritten while the line is open
// cannot move its later commands to another device.
std::string ComPortTarget(int portNumber);
// Opens a target from ComPortTarget at 115200 8N1.
bool OpenComTarget8N1(const std::string& target);

// The device name step of opening: "COM9", "\\.\COM10".
std::string ComDeviceName(std::int8_t port);

// Why the last OpenComPort failed.
CommFailure LastPortFailure();

// Builds the settings record from the codes (exposed for tests).
CommSettings SettingsFromCodes(std::uint8_t baudIndex, std::uint8_t dataBitsCode,
                               std::uint8_t stopBitsCode, std::uint8_t parityCode);

}  // namespace corvant
