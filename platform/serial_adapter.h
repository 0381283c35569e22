// What stands behind a serial port: for a USB adapter its vendor, product
// and serial number, and a stable name, so that the operator can tell two
// adapters apart and a map line can name one however they were plugged;
// for an FTDI adapter also its latency timer, which every short reply waits
// out. Linux reads sysfs and /dev/serial/by-id (serial_adapter_posix.cpp),
// Windows SetupAPI and the device's registry key (serial_adapter_win32.cpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvant {

struct SerialAdapter {
  std::string tty;        // the kernel's name, "ttyUSB0"; on Windows the port, "COM3"
  std::string driver;     // "ftdi_sio", "cdc_acm", "serial8250"; on Windows the service, "FTDIBUS"
  bool usb = false;
  std::string vendorId;   // "0403", as idVendor reads
  std::string productId;  // "6001"
  std::string vendor;     // manufacturer string, "FTDI"; may be empty
  std::string product;    // "FT232R USB UART"; may be empty
  std::string serial;     // "A50285BI"; may be empty
  std::string byId;       // "/dev/serial/by-id/usb-FTDI_..."; empty when there is none
  // Windows: the device manager's names for it.
  std::string friendlyName;  // "USB Serial Port (COM3)"
  std::string hardwareId;    // "FTDIBUS\COMPORT&VID_0403&PID_6001"
  std::string instanceId;    // "FTDIBUS\VID_0403+PID_6001+A50285BIA\0000"
  // The latency timer of an FTDI adapter in ms (a reply shorter than its
  // USB packet is held this long); -1 when there is none or it cannot be read.
  int latencyMs = -1;
};

// Where sysfs and /dev are; tests point them at a tree of their own.
struct SysfsRoots {
  std::string sys = "/sys";
  std::string dev = "/dev";
};

// The adapter behind `device`: on Linux a path such as /dev/ttyUSB0 or a
// /dev/serial/by-id link; on Windows a port name ("COM3") or the device the
// registry's serial map names for it ("\Device\VCP0"). Whatever cannot be
// read stays empty. `roots` is for Linux only.
SerialAdapter DescribeAdapter(const std::string& device, const SysfsRoots& roots = {});

// What a Windows device instance ID tells of a USB adapter:
//   FTDIBUS\VID_0403+PID_6001+A50285BIA\0000  (FTDI's own bus driver: the
//       serial number followed by the letter of the chip's port, A to D)
//   USB\VID_10C4&PID_EA60\0001                (the serial number the device reports)
//   USB\VID_1A86&PID_7523\5&2F5F1F4C&0&2      (none reported: Windows made one up)
// nullopt for an ID that names no USB device (ACPI\PNP0501\1).
struct InstanceIdParts {
  std::string vendorId;  // "0403", lower case as Linux writes it
  std::string productId;
  std::string serial;    // empty where Windows made the ID up
  char ftdiPort = 0;     // 'A'..'D' behind FTDIBUS, else 0
};
std::optional<InstanceIdParts> ParseInstanceId(std::string_view id);

// One line for a USB adapter, "FTDI FT232R USB UART, serial A50285BI (USB
// 0403:6001)"; empty for anything else.
std::string AdapterText(const SerialAdapter& adapter);

// A latency timer above this costs every exchange more than its own wire time.
inline constexpr int kLatencyWorthLoweringMs = 2;

// How to lower an FTDI adapter's latency timer for good, where this program
// cannot (a udev rule on Linux; the port's Advanced settings on Windows).
const char* LowerLatencyAdvice();

// What to tell of a latency timer read as `asReadMs` with the port closed
// and as `whileOpenMs` while this program held it (-1: not read): one line,
// and the advice above when the timer the program works with is above
// kLatencyWorthLoweringMs. Nothing for an adapter without a timer.
std::vector<std::string> LatencyNotes(int asReadMs, int whileOpenMs);

// How a user denied a serial device gets the right to open it.
const char* JoinDialoutAdvice();

// JoinDialoutAdvice where the dialout group owns `device` (joining it then
// helps), else "": a device of another group, or no such device.
const char* AccessAdvice(const std::string& device);

}  // namespace corvant
