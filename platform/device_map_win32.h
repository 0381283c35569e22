// The registry side of the device map, exposed so that tests can read a key
// of their own with the same rules.
#pragma once

#include <windows.h>

#include <vector>

#include "platform/device_map.h"

namespace corvant {

inline constexpr const char* kSerialCommKey = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

// The values of `root`\`subkey` in the order the registry enumerates them:
// each value's data is the port name, its value name the device. A value
// whose data is not text names no port and is passed over. A missing or
// unreadable key gives an empty map.
std::vector<DeviceMapEntry> ReadDeviceMapKey(HKEY root, const char* subkey);

}  // namespace corvant
