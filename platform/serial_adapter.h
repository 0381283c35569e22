// What stands behind a serial device: for a USB adapter its vendor, product
// and serial number as the adapter reports them, and the stable
// /dev/serial/by-id name udev gives it, so that the operator can tell two
// adapters apart and a map line can name one however they were plugged.
// Read from sysfs alone; a device that is not USB gets its driver only.
#pragma once

#include <string>

namespace corvant {

struct SerialAdapter {
  std::string tty;        // the kernel's name, "ttyUSB0"; empty when unknown
  std::string driver;     // "ftdi_sio", "cdc_acm", "serial8250"; may be empty
  bool usb = false;
  std::string vendorId;   // "0403", as idVendor reads
  std::string productId;  // "6001"
  std::string vendor;     // manufacturer string, "FTDI"; may be empty
  std::string product;    // "FT232R USB UART"; may be empty
  std::string serial;     // "A50285BI"; may be empty
  std::string byId;       // "/dev/serial/by-id/usb-FTDI_..."; empty when there is none
};

// Where sysfs and /dev are; tests point them at a tree of their own.
struct SysfsRoots {
  std::string sys = "/sys";
  std::string dev = "/dev";
};

// The adapter behind `device`, a path such as /dev/ttyUSB0 or a
// /dev/serial/by-id link. Whatever cannot be read stays empty.
SerialAdapter DescribeAdapter(const std::string& device, const SysfsRoots& roots = {});

// One line for a USB adapter, "FTDI FT232R USB UART, serial A50285BI (USB
// 0403:6001)"; empty for anything else.
std::string AdapterText(const SerialAdapter& adapter);

// How a user denied a serial device gets the right to open it.
const char* JoinDialoutAdvice();

// JoinDialoutAdvice where the dialout group owns `device` (joining it then
// helps), else "": a device of another group, or no such device.
const char* AccessAdvice(const std::string& device);

}  // namespace corvant
