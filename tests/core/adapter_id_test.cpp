// The adapter facts that are pure text: what a Windows device instance ID
// says of a USB adapter, and what is told of a latency timer. Runs on Linux
// and under Wine alike.
#include <gtest/gtest.h>

#include "platform/serial_adapter.h"

namespace corvant {
namespace {

TEST(AdapterId, InstanceIdsOfCommonAdaptersGiveVendorProductAndSerial) {
  const struct {
    const char* id;
    bool usb;
    const char* vendorId;
    const char* productId;
    const char* serial;
    char ftdiPort;
  } cases[] = {
      // FTDI's bus driver: the serial number, then the letter of the chip's port.
      {"FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000", true, "0403", "6001", "A50285BI", 'A'},
      {"FTDIBUS\\VID_0403+PID_6010+FT4XYZ12B\\0000", true, "0403", "6010", "FT4XYZ12", 'B'},
      {"FTDIBUS\\VID_0403+PID_6015+DK0ABCDEA\\0000", true, "0403", "6015", "DK0ABCDE", 'A'},
      // CH340 and PL2303 report no serial number: Windows makes one up, with '&'.
      {"USB\\VID_1A86&PID_7523\\5&2F5F1F4C&0&2", true, "1a86", "7523", "", 0},
      {"USB\\VID_067B&PID_2303\\6&1B2F9A3C&0&3", true, "067b", "2303", "", 0},
      // CP210x: the serial number the device reports, as the last part.
      {"USB\\VID_10C4&PID_EA60\\0001", true, "10c4", "ea60", "0001", 0},
      {"USB\\VID_10C4&PID_EA60\\7C1AF2C3B7D9EB11B0A2C1E0F3D4A5B6", true, "10c4", "ea60",
       "7C1AF2C3B7D9EB11B0A2C1E0F3D4A5B6", 0},
      // One interface of a two-port CP2105: the serial belongs to the parent.
      {"USB\\VID_10C4&PID_EA70&MI_01\\6&2C8B39F6&0&0001", true, "10c4", "ea70", "", 0},
      // A CDC ACM board with a serial number; an ID written in lower case.
      {"USB\\VID_2341&PID_0043\\75735323830351F0E1D1", true, "2341", "0043",
       "75735323830351F0E1D1", 0},
      {"usb\\vid_1a86&pid_7523\\5&2f5f1f4c&0&2", true, "1a86", "7523", "", 0},
      // An FTDI chip without a serial number.
      {"FTDIBUS\\VID_0403+PID_6001+5&1B2F9A3C&0&1\\0000", true, "0403", "6001", "", 0},
      // Not USB, or not an ID of a device at all.
      {"ACPI\\PNP0501\\1", false, "", "", "", 0},
      {"ROOT\\PORTS\\0000", false, "", "", "", 0},
      {"FTDIBUS\\COMPORT&VID_0403&PID_6001", false, "", "", "", 0},
      {"USB\\VID_1A86", false, "", "", "", 0},
      {"USB\\VID_1A8G&PID_7523\\1", false, "", "", "", 0},
      {"USB\\VID_1A86&PID_75230\\1", false, "", "", "", 0},
      {"", false, "", "", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto parts = ParseInstanceId(c.id);
    ASSERT_EQ(parts.has_value(), c.usb);
    if (!parts) continue;
    EXPECT_EQ(parts->vendorId, c.vendorId);
    EXPECT_EQ(parts->productId, c.productId);
    EXPECT_EQ(parts->serial, c.serial);
    EXPECT_EQ(parts->ftdiPort, c.ftdiPort);
  }
}

TEST(AdapterId, ALatencyTimerAboveTwoMillisecondsComesWithHowToLowerIt) {
  const std::string advice = LowerLatencyAdvice();
  const struct {
    int asRead, whileOpen;
    std::vector<std::string> notes;
  } cases[] = {
      {-1, -1, {}},  // no FTDI adapter
      // The driver lowered it while the program held the port.
      {16, 1, {"latency timer 16 ms, 1 ms while this program holds the port"}},
      {1, 1, {"latency timer 1 ms"}},
      {2, -1, {"latency timer 2 ms"}},
      // It stayed where it was (Windows; a driver that refused), or the port
      // could not be opened to try.
      {16, 16, {"latency timer 16 ms: each short reply waits up to 16 ms in the adapter", advice}},
      {16, -1, {"latency timer 16 ms: each short reply waits up to 16 ms in the adapter", advice}},
      {-1, 8, {"latency timer 8 ms: each short reply waits up to 8 ms in the adapter", advice}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.asRead) + " " + std::to_string(c.whileOpen));
    EXPECT_EQ(LatencyNotes(c.asRead, c.whileOpen), c.notes);
  }
  EXPECT_FALSE(advice.empty());
}

}  // namespace
}  // namespace corvant
