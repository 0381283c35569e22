// The adapter behind a port, read from a sysfs tree and a /dev tree made up
// the way the kernel and udev lay them out for each kind of serial device.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/comm.h"
#include "platform/serial_adapter.h"
#include "serial/util.h"
#include "support/pty_port.h"

namespace corvant {
namespace {

namespace fs = std::filesystem;

class FakeMachine {
 public:
  FakeMachine() {
    char tmpl[] = "/tmp/corvant-sysfs-XXXXXX";
    root_ = mkdtemp(tmpl);
    roots.sys = root_ + "/sys";
    roots.dev = root_ + "/dev";
    fs::create_directories(roots.sys + "/class/tty");
    fs::create_directories(roots.dev + "/serial/by-id");
  }
  ~FakeMachine() { fs::remove_all(root_); }

  // A tty whose device directory is `deviceDir` (below sys/devices), bound
  // to `driver`.
  void AddTty(const std::string& tty, const std::string& deviceDir, const std::string& driver) {
    const std::string dir = roots.sys + "/devices/" + deviceDir;
    fs::create_directories(dir + "/tty/" + tty);
    fs::create_directories(roots.sys + "/bus/drivers/" + driver);
    fs::create_symlink(roots.sys + "/bus/drivers/" + driver, dir + "/driver");
    fs::create_symlink(dir + "/tty/" + tty, roots.sys + "/class/tty/" + tty);
    fs::create_symlink(dir, dir + "/tty/" + tty + "/device");
  }
  // USB device attributes, in the directory that carries idVendor.
  void AddUsbDevice(const std::string& deviceDir, const std::string& vid, const std::string& pid,
                    const std::string& vendor, const std::string& product,
                    const std::string& serial) {
    const std::string dir = roots.sys + "/devices/" + deviceDir;
    fs::create_directories(dir);
    Write(dir + "/idVendor", vid + "\n");
    Write(dir + "/idProduct", pid + "\n");
    if (!vendor.empty()) Write(dir + "/manufacturer", vendor + "\n");
    if (!product.empty()) Write(dir + "/product", product + "\n");
    if (!serial.empty()) Write(dir + "/serial", serial + "\n");
  }
  // An attribute of the port's own device directory, as ftdi_sio's latency_timer.
  void AddPortAttribute(const std::string& deviceDir, const std::string& name,
                        const std::string& text) {
    Write(roots.sys + "/devices/" + deviceDir + "/" + name, text);
  }
  void AddById(const std::string& name, const std::string& tty) {
    fs::create_symlink("../../" + tty, roots.dev + "/serial/by-id/" + name);
  }

  SysfsRoots roots;

 private:
  static void Write(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
  }
  std::string root_;
};

TEST(SerialAdapter, DescribesUsbAdaptersAndLeavesOtherPortsPlain) {
  FakeMachine m;
  const std::string hub = "pci0000:00/0000:00:14.0/usb1";
  // usb-serial: the port sits below the interface, the strings on the device.
  m.AddUsbDevice(hub + "/1-2", "0403", "6001", "FTDI", "FT232R USB UART", "A50285BI");
  m.AddTty("ttyUSB0", hub + "/1-2/1-2:1.0/ttyUSB0", "ftdi_sio");
  m.AddById("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "ttyUSB0");
  // A second adapter of the same model: only the serial number tells.
  m.AddUsbDevice(hub + "/1-3", "0403", "6001", "FTDI", "FT232R USB UART", "A9QX11");
  m.AddTty("ttyUSB1", hub + "/1-3/1-3:1.0/ttyUSB1", "ftdi_sio");
  m.AddById("usb-FTDI_FT232R_USB_UART_A9QX11-if00-port0", "ttyUSB1");
  // cdc_acm: the tty's device is the interface itself; no strings at all.
  m.AddUsbDevice(hub + "/1-4", "2341", "0043", "", "", "");
  m.AddTty("ttyACM0", hub + "/1-4/1-4:1.0", "cdc_acm");
  // A port on the main board.
  m.AddTty("ttyS0", "pnp0/00:03", "serial");
  // A USB adapter that udev has not named (no by-id link).
  m.AddUsbDevice(hub + "/1-5", "067b", "2303", "Prolific Technology Inc.", "USB-Serial Controller",
                 "");
  m.AddTty("ttyUSB2", hub + "/1-5/1-5:1.0/ttyUSB2", "pl2303");

  const std::string byId = m.roots.dev + "/serial/by-id/";
  const struct {
    const char* device;
    const char* tty;
    const char* driver;
    bool usb;
    std::string text;
    std::string byId;
  } cases[] = {
      {"/dev/ttyUSB0", "ttyUSB0", "ftdi_sio", true,
       "FTDI FT232R USB UART, serial A50285BI (USB 0403:6001)",
       byId + "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"},
      {"/dev/ttyUSB1", "ttyUSB1", "ftdi_sio", true,
       "FTDI FT232R USB UART, serial A9QX11 (USB 0403:6001)",
       byId + "usb-FTDI_FT232R_USB_UART_A9QX11-if00-port0"},
      // Named by its stable link, as a map line may name it.
      {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9QX11-if00-port0", "ttyUSB1", "ftdi_sio", true,
       "FTDI FT232R USB UART, serial A9QX11 (USB 0403:6001)",
       byId + "usb-FTDI_FT232R_USB_UART_A9QX11-if00-port0"},
      {"/dev/ttyACM0", "ttyACM0", "cdc_acm", true, "USB adapter (USB 2341:0043)", ""},
      {"/dev/ttyUSB2", "ttyUSB2", "pl2303", true,
       "Prolific Technology Inc. USB-Serial Controller (USB 067b:2303)", ""},
      {"/dev/ttyS0", "ttyS0", "serial", false, "", ""},
      // Not in sysfs at all: a pseudo-terminal, a vanished adapter, a dangling link.
      {"/dev/pts/4", "", "", false, "", ""},
      {"/dev/ttyUSB9", "", "", false, "", ""},
      {"/dev/serial/by-id/usb-gone-if00-port0", "", "", false, "", ""},
      {"", "", "", false, "", ""},
  };
  m.AddById("usb-gone-if00-port0", "ttyUSB7");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    const SerialAdapter a = DescribeAdapter(c.device, m.roots);
    EXPECT_EQ(a.tty, c.tty);
    EXPECT_EQ(a.driver, c.driver);
    EXPECT_EQ(a.usb, c.usb);
    EXPECT_EQ(AdapterText(a), c.text);
    EXPECT_EQ(a.byId, c.byId);
  }
}

TEST(SerialAdapter, KeepsOnlyPrintableTextOfWhatTheAdapterReports) {
  FakeMachine m;
  const std::string dev = "usb1/1-1";
  m.AddUsbDevice(dev, "1a86", "7523", "Bad\x01Vendor\x1b[31m", std::string(300, 'P'), "S/N 1\t2");
  m.AddTty("ttyUSB0", dev + "/1-1:1.0/ttyUSB0", "ch341");
  const SerialAdapter a = DescribeAdapter("/dev/ttyUSB0", m.roots);
  EXPECT_EQ(a.vendor, "BadVendor[31m");
  EXPECT_EQ(a.product, std::string(128, 'P'));
  EXPECT_EQ(a.serial, "S/N 12");
}

TEST(SerialAdapter, ReadsAnFtdiAdaptersLatencyTimer) {
  FakeMachine m;
  const std::string hub = "pci0000:00/0000:00:14.0/usb1";
  const struct {
    const char* tty;
    const char* driver;
    const char* attribute;  // nullptr: the driver has none
    int latencyMs;
  } cases[] = {
      {"ttyUSB0", "ftdi_sio", "16\n", 16},
      {"ttyUSB1", "ftdi_sio", "1\n", 1},
      {"ttyUSB2", "ch341", nullptr, -1},
      {"ttyUSB3", "ftdi_sio", "sixteen\n", -1},
      {"ttyUSB4", "ftdi_sio", "99999\n", -1},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string usb = hub + "/1-" + std::to_string(++n);
    const std::string port = usb + "/1-" + std::to_string(n) + ":1.0/" + c.tty;
    m.AddUsbDevice(usb, "0403", "6001", "FTDI", "FT232R USB UART", "");
    m.AddTty(c.tty, port, c.driver);
    if (c.attribute) m.AddPortAttribute(port, "latency_timer", c.attribute);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tty);
    EXPECT_EQ(DescribeAdapter(std::string("/dev/") + c.tty, m.roots).latencyMs, c.latencyMs);
  }
}

// On a real FTDI adapter (CORVANT_TEST_FTDI=/dev/ttyUSB0): the driver uses
// 1 ms while the program holds the port, and what it had before after.
TEST(SerialAdapter, AnFtdiPortIsInLowLatencyModeWhileOpenAndAsBeforeAfter) {
  const char* device = std::getenv("CORVANT_TEST_FTDI");
  if (!device || !*device) GTEST_SKIP() << "set CORVANT_TEST_FTDI to an FTDI adapter's device";
  const int before = DescribeAdapter(device).latencyMs;
  ASSERT_GE(before, 0) << device << " has no latency timer";
  test::ScopedDeviceMap map(std::string("COM3 ") + device + "\n");
  ASSERT_TRUE(OpenComPort8N1(3));
  EXPECT_EQ(DescribeAdapter(device).latencyMs, 1);
  CloseComPort();
  EXPECT_EQ(DescribeAdapter(device).latencyMs, before);
}

// A map line that names a device by a link (as /dev/serial/by-id does)
// opens the device the link reaches.
TEST(SerialAdapter, MapLineMayNameTheDeviceByALink) {
  test::PtyPort pty(3);
  char tmpl[] = "/tmp/corvant-byid-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string link = dir + "/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
  ASSERT_EQ(symlink(pty.SlavePath().c_str(), link.c_str()), 0);
  {
    test::ScopedDeviceMap map("COM3 " + link + "\n");
    ASSERT_TRUE(OpenComPort8N1(3));
    CloseComPort();
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace corvant
