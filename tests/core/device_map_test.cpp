/*
 * Checks how port names are tied to devices, working on strings alone, so no device has to exist.
 * A map file is parsed into entries that keep their order, which the lookup by name relies on;
 * ports found in sysfs are numbered instead, and ComNumber turns a name back into its number.
 */
#include <gtest/gtest.h>

#include "platform/device_map.h"

namespace corvant {
namespace {

// Three of the six lines are dropped: the comment, the blank one and the word without a device.
// Indents, tabs, trailing comments and the CR of a CRLF ending are stripped.
TEST(DeviceMap, ParsesNamesAndDevicesInFileOrder) {
  const auto map = ParseDeviceMap(
      "# adapters on the bench\n"
      "COM3 /dev/ttyUSB0\n"
      "\n"
      "   COM1\t/dev/pts/4   # simulator\n"
      "lonely-word\n"
      "COM12 /dev/ttyACM0\r\n");
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(map[0].name, "COM3");
  EXPECT_EQ(map[0].device, "/dev/ttyUSB0");
  EXPECT_EQ(map[1].name, "COM1");
  EXPECT_EQ(map[1].device, "/dev/pts/4");
  EXPECT_EQ(map[2].device, "/dev/ttyACM0");
}

// An unlisted name gives nullopt.
TEST(DeviceMap, FirstEntryOfANameWins) {
  const auto map = ParseDeviceMap("COM2 /dev/a\nCOM2 /dev/b\n");
  EXPECT_EQ(DeviceForName(map, "COM2"), "/dev/a");
  EXPECT_EQ(DeviceForName(map, "COM3"), std::nullopt);
}

// Numbers compare as numbers, so ttyUSB2 precedes ttyUSB10. COM numbers run on across families
// without gaps, so an added port shifts those after it.
TEST(DeviceMap, NumbersSysfsPortsByFamilyThenNumber) {
  const auto map = NumberSysfsPorts({"ttyUSB10", "ttyACM0", "ttyS1", "ttyUSB2", "ttyS0", "ttyAMA0"});
  std::vector<std::string> devices;
  for (const auto& e : map) devices.push_back(e.name + "=" + e.device);
  EXPECT_EQ(devices, (std::vector<std::string>{"COM1=/dev/ttyS0", "COM2=/dev/ttyS1",
                                                "COM3=/dev/ttyUSB2", "COM4=/dev/ttyUSB10",
                                                "COM5=/dev/ttyACM0", "COM6=/dev/ttyAMA0"}));
}

// Leading zeros, lower case and four digits are refused, so each number has one spelling.
TEST(DeviceMap, ComNumberTakesOnlyCanonicalNames) {
  const struct { const char* name; std::optional<int> number; } cases[] = {
      {"COM1", 1}, {"COM60", 60}, {"COM61", 61}, {"COM255", 255}, {"COM07", std::nullopt},
      {"COM0", std::nullopt}, {"com3", std::nullopt}, {"COM", std::nullopt},
      {"COM3x", std::nullopt}, {"COM1234", std::nullopt}, {"LPT1", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(ComNumber(c.name), c.number) << c.name;
}

}  // namespace
}  // namespace corvant
