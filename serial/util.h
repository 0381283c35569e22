// The one serial port of the program: open by COM number with line settings
// given as small codes, close, read what has arrived, write.
#pragma once

#include <cstdint>

#include "platform/comm.h"

namespace corvant {

// 0: nothing opened since start; -1: closed marker; else an open port.
extern CommHandle PortHandle;
inline constexpr CommHandle kPortNeverOpened = 0;
inline constexpr CommHandle kPortClosed = kInvalidCommHandle;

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

// The device name step of opening: "COM9", "\\.\COM10".
std::string ComDeviceName(std::int8_t port);

// Why the last OpenComPort failed.
CommFailure LastPortFailure();

// Builds the settings record from the codes (exposed for tests).
CommSettings SettingsFromCodes(std::uint8_t baudIndex, std::uint8_t dataBitsCode,
                               std::uint8_t stopBitsCode, std::uint8_t parityCode);

}  // namespace corvant
