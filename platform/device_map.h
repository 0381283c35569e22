// The machine's serial device map: port names ("COM3") in enumeration order,
// each with the device that opening it reaches.
//
// On Windows it is the registry's HKLM\HARDWARE\DEVICEMAP\SERIALCOMM: each
// value's data is the name, its value name (\Device\Serial0) the device.
// Elsewhere it stands in for that registry: the file named by
// CORVANT_SERIAL_MAP (lines "NAME DEVICE", blank lines and '#' comments
// ignored), else the real serial devices in sysfs, numbered COM1 upward:
// ttyS*, then ttyUSB*, ttyACM*, then the rest.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvant {

struct DeviceMapEntry {
  std::string name;    // the port name, e.g. "COM3"
  std::string device;  // e.g. "/dev/ttyUSB0"
};

inline constexpr const char* kSerialMapVariable = "CORVANT_SERIAL_MAP";

// Parses map-file text. Malformed lines (one word only) are skipped.
std::vector<DeviceMapEntry> ParseDeviceMap(std::string_view text);

// Orders sysfs tty names and numbers them COM1 upward.
std::vector<DeviceMapEntry> NumberSysfsPorts(std::vector<std::string> ttyNames);

// The current map: the registry, or the map file as it reads now, else the
// sysfs scan made once per run. A map file that cannot be read (missing, a folder, not a
// regular file) gives an empty map and, in `problem`, says why.
std::vector<DeviceMapEntry> ReadDeviceMap(std::string* problem = nullptr);

// The map file named by CORVANT_SERIAL_MAP, if one is (never where the
// registry is the map).
std::optional<std::string> DeviceMapFile();

// Whether the map comes from a file (CORVANT_SERIAL_MAP), so that a port can
// be named by device path; false where the registry is the map.
bool UsesDeviceMapFile();

// The device a port name reaches; the first entry of that name wins.
std::optional<std::string> DeviceForName(const std::vector<DeviceMapEntry>& map,
                                         std::string_view name);

// "COM7" -> 7; anything else (including "COM07", "COM0", "com7") -> nullopt.
std::optional<int> ComNumber(std::string_view name);

}  // namespace corvant
