/*
 * Turns map text or a list of tty names into an ordered vector of name and device pairs, and looks
 * names up in it. ParseDeviceMap keeps the order of the lines; NumberSysfsPorts sorts first, so a
 * port's number depends on which other ttys are in the list. The functions share no state and open
 * no device or file.
 */
#include "platform/device_map.h"

#include <algorithm>
#include <cstdlib>

namespace corvant {
namespace {

std::string_view Trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

int FamilyRank(const std::string& name) {
  if (name.rfind("ttyS", 0) == 0) return 0;
  if (name.rfind("ttyUSB", 0) == 0) return 1;
  if (name.rfind("ttyACM", 0) == 0) return 2;
  return 3;
}

// Splits "ttyUSB12" into ("ttyUSB", 12); no trailing digits gives -1.
std::pair<std::string, long> SplitNumber(const std::string& name) {
  std::size_t i = name.size();
  while (i > 0 && name[i - 1] >= '0' && name[i - 1] <= '9') --i;
  if (i == name.size()) return {name, -1};
  return {name.substr(0, i), std::strtol(name.c_str() + i, nullptr, 10)};
}

}  // namespace

std::vector<DeviceMapEntry> ParseDeviceMap(std::string_view text) {
  std::vector<DeviceMapEntry> map;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    // Without a further newline, find gives npos and min cuts it to the text's size, so an
    // unterminated last line still counts; pos then becomes size + 1 and ends the loop.
    const auto end = std::min(text.find('\n', pos), text.size());
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (const auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    line = Trim(line);
    if (line.empty()) continue;
    const auto gap = line.find_first_of(" \t");
    if (gap == std::string_view::npos) continue;
    // Only the first run of blanks splits the line, so a device may itself contain spaces.
    DeviceMapEntry entry{std::string(line.substr(0, gap)), std::string(Trim(line.substr(gap)))};
    if (!entry.device.empty()) map.push_back(std::move(entry));
  }
  return map;
}

std::vector<DeviceMapEntry> NumberSysfsPorts(std::vector<std::string> ttyNames) {
  std::sort(ttyNames.begin(), ttyNames.end(), [](const std::string& a, const std::string& b) {
    const int ra = FamilyRank(a), rb = FamilyRank(b);
    if (ra != rb) return ra < rb;
    // Comparing the numbers as integers puts ttyUSB2 before ttyUSB10, which plain string order
    // would reverse.
    const auto sa = SplitNumber(a), sb = SplitNumber(b);
    if (sa.first != sb.first) return sa.first < sb.first;
    return sa.second < sb.second;
  });
  std::vector<DeviceMapEntry> map;
  int n = 1;
  for (const auto& tty : ttyNames) map.push_back({"COM" + std::to_string(n++), "/dev/" + tty});
  return map;
}

std::optional<std::string> DeviceForName(const std::vector<DeviceMapEntry>& map,
                                         std::string_view name) {
  for (const auto& e : map)
    if (e.name == name) return e.device;
  return std::nullopt;
}

std::optional<int> ComNumber(std::string_view name) {
  // Four to six characters leave one to three digits, so results run from 1 to 999 and n cannot
  // overflow.
  if (name.size() < 4 || name.size() > 6 || name.substr(0, 3) != "COM") return std::nullopt;
  if (name[3] == '0') return std::nullopt;
  int n = 0;
  for (char c : name.substr(3)) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace corvant
