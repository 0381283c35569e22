#include "serial/port_list.h"

#include <algorithm>

namespace corvant {

PortList PortListFromMap(const std::vector<DeviceMapEntry>& map) {
  PortList list;
  for (const DeviceMapEntry& entry : map) {
    const auto n = ComNumber(entry.name);
    if (!n || *n < 1 || *n > kMaxComPort) {
      list.skipped.push_back(entry);  // not a port we can name; keep looking
      continue;
    }
    std::string text = *n < 10 ? "COM0" + std::to_string(*n) : entry.name;
    // The first line of a name is the one that opening it reaches.
    list.items.push_back(
        {std::move(text), *n, entry.name, DeviceForName(map, entry.name).value_or(entry.device)});
  }
  std::stable_sort(list.items.begin(), list.items.end(),
                   [](const PortItem& a, const PortItem& b) { return a.text < b.text; });
  return list;
}

}  // namespace corvant
