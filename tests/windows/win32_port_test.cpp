// The Win32 side of the serial port: device names, the registry's port
// list, and the driver's refusals. Exchanges over a real line are proved end
// to end (e2e.sh), against the simulator through a Wine-mapped COM port.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/comm.h"
#include "platform/device_map_win32.h"
#include "platform/serial_adapter.h"
#include "serial/port_list.h"
#include "serial/util.h"

namespace corvant {
namespace {

TEST(Win32Names, DeviceNameByPortNumber) {
  EXPECT_EQ(ComDeviceName(1), "COM1");
  EXPECT_EQ(ComDeviceName(9), "COM9");
  EXPECT_EQ(ComDeviceName(10), "\\\\.\\COM10");
  EXPECT_EQ(ComDeviceName(60), "\\\\.\\COM60");
}

// A key of our own under HKCU, written value by value and removed after.
class RegistryKey : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = "Software\\CorvantTest\\" + std::to_string(GetCurrentProcessId()) + "\\SERIALCOMM";
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key_, nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    RegCloseKey(key_);
    RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\CorvantTest");
  }
  void Text(const char* name, const std::string& data, bool terminated = true) {
    ASSERT_EQ(RegSetValueExA(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                             static_cast<DWORD>(data.size() + (terminated ? 1 : 0))),
              ERROR_SUCCESS);
  }
  void Number(const char* name, DWORD value) {
    ASSERT_EQ(RegSetValueExA(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                             sizeof value),
              ERROR_SUCCESS);
  }
  std::vector<DeviceMapEntry> Read() { return ReadDeviceMapKey(HKEY_CURRENT_USER, path_.c_str()); }

  std::string path_;
  HKEY key_ = nullptr;
};

TEST_F(RegistryKey, ValuesGiveTheListByTheSharedRules) {
  Text("\\Device\\Serial2", "COM3");
  Text("\\Device\\Serial0", "COM1");
  Text("\\Device\\VCP0", "COM12", /*terminated=*/false);  // the NUL is optional in the registry
  Text("\\Device\\VCP1", "COM61");
  Text("\\Device\\Null0", "CNCA0");
  Number("\\Device\\Odd", 5);  // not text: names no port
  Text("\\Device\\Serial9", "COM1");

  const auto map = Read();
  ASSERT_EQ(map.size(), 6u);
  EXPECT_TRUE(std::none_of(map.begin(), map.end(),
                           [](const DeviceMapEntry& e) { return e.device == "\\Device\\Odd"; }));

  const PortList list = PortListFromMap(map);
  std::vector<std::string> items;
  for (const PortItem& i : list.items) items.push_back(i.text + "=" + std::to_string(i.number));
  // Two-digit names in text order; a name outside COM1..COM60 is passed
  // over without ending the list; a port named twice is listed twice.
  EXPECT_EQ(items, (std::vector<std::string>{"COM01=1", "COM01=1", "COM03=3", "COM12=12"}));
  const auto twelve = std::find_if(list.items.begin(), list.items.end(),
                                   [](const PortItem& i) { return i.number == 12; });
  ASSERT_NE(twelve, list.items.end());
  EXPECT_EQ(twelve->device, "\\Device\\VCP0");
  std::vector<std::string> skipped;
  for (const auto& e : list.skipped) skipped.push_back(e.name);
  std::sort(skipped.begin(), skipped.end());
  EXPECT_EQ(skipped, (std::vector<std::string>{"CNCA0", "COM61"}));
}

TEST_F(RegistryKey, MissingOrEmptyKeyGivesNoPorts) {
  EXPECT_TRUE(Read().empty());
  EXPECT_TRUE(ReadDeviceMapKey(HKEY_CURRENT_USER, "Software\\CorvantTest\\none").empty());
}

class Win32Port : public ::testing::Test {
 protected:
  void SetUp() override { PortHandle = kPortNeverOpened; }
  void TearDown() override { CloseComPort(); }
};

TEST_F(Win32Port, CloseBeforeAnyOpenAndTwiceChangesNothing) {
  EXPECT_TRUE(CloseComPort());
  EXPECT_EQ(PortHandle, kPortNeverOpened);
  EXPECT_EQ(ReadComPort(nullptr, 1), -3);  // no status to be had
}

TEST_F(Win32Port, MissingPortsFailWithTheClosedMarker) {
  for (const int port : {0, 59}) {
    SCOPED_TRACE(port);
    EXPECT_FALSE(OpenComPort8N1(port));
    EXPECT_EQ(PortHandle, kPortClosed);
    EXPECT_EQ(LastPortFailure().kind, OpenFailure::Missing);
    EXPECT_EQ(LastPortFailure().device, ComDeviceName(static_cast<std::int8_t>(port)));
    EXPECT_TRUE(CloseComPort());
    EXPECT_EQ(PortHandle, kPortClosed);
  }
}

TEST_F(Win32Port, DeviceThatIsNoSerialPortIsRefusedAndReleased) {
  CommDriver& d = ActiveCommDriver();
  const CommHandle h = d.Open("NUL");
  ASSERT_NE(h, kInvalidCommHandle);
  CommSettings s;
  EXPECT_FALSE(d.ReadSettings(h, &s));
  std::uint32_t errors = 0, queued = 0;
  EXPECT_FALSE(d.QueryStatus(h, &errors, &queued));
  d.WaitReadable(h, 50);  // no event wait on this device: returns all the same
  EXPECT_TRUE(d.Close(h));
  EXPECT_FALSE(d.Close(h));
}

// SetupAPI knows no adapter behind Wine's ports, nor behind a port that is
// not there: the port is told as plain, and nothing fails.
TEST(Win32Adapter, APortWithoutAUsbAdapterIsPlain) {
  std::vector<std::string> names = {"COM59", "\\\\.\\COM59", "\\Device\\NoSuchSerial", ""};
  for (const DeviceMapEntry& e : ReadDeviceMap()) {
    names.push_back(e.name);
    names.push_back(e.device);
  }
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const SerialAdapter a = DescribeAdapter(name);
    EXPECT_FALSE(a.usb);
    EXPECT_EQ(AdapterText(a), "");
    EXPECT_EQ(a.latencyMs, -1);
    EXPECT_TRUE(LatencyNotes(a.latencyMs, -1).empty());
  }
}

}  // namespace
}  // namespace corvant
