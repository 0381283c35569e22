// The ports as the operator picks them: "COM01".."COM60", two digits so that
// text order is number order, each reaching the device its name maps to.
#pragma once

#include <string>
#include <vector>

#include "platform/device_map.h"

namespace corvant {

inline constexpr int kMaxComPort = 60;

struct PortItem {
  std::string text;    // "COM03"
  int number = 0;      // 3
  std::string name;    // "COM3", as the map names it
  std::string device;  // what opening it reaches, e.g. "/dev/ttyUSB0"
};

struct PortList {
  std::vector<PortItem> items;             // sorted by text
  std::vector<DeviceMapEntry> skipped;     // names outside COM1..COM60
};

// A name outside COM1..COM60 is skipped and the rest still listed; a name
// listed twice gives two items that both reach the port it names.
PortList PortListFromMap(const std::vector<DeviceMapEntry>& map);

}  // namespace corvant
