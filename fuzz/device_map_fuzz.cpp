// Any serial device map file: every line either names a port and a device
// or is skipped, and nothing read from it carries blanks, comments or line
// breaks into a name or a device path. The same text, one name a line,
// goes through the sysfs numbering.
#include <algorithm>
#include <string>
#include <string_view>

#include "fuzz/playback_line.h"
#include "platform/device_map.h"

using namespace corvant;

namespace {
bool HasAny(const std::string& s, std::string_view chars) {
  return s.find_first_of(chars) != std::string::npos;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<DeviceMapEntry> map = ParseDeviceMap(text);
  const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  FUZZ_CHECK(map.size() <= lines, "at most one entry a line");
  for (const auto& e : map) {
    FUZZ_CHECK(!e.name.empty() && !e.device.empty(), "an entry has a name and a device");
    FUZZ_CHECK(!HasAny(e.name, " \t\n#") && !HasAny(e.device, "\n#"),
               "no blank, comment or line break inside a name or a device");
    FUZZ_CHECK(e.device.find_first_of(" \t\r") != 0 &&
                   e.device.find_last_of(" \t\r") != e.device.size() - 1,
               "a device path is trimmed");
    const auto found = DeviceForName(map, e.name);
    FUZZ_CHECK(found.has_value(), "every name is found");
    const auto first = std::find_if(map.begin(), map.end(),
                                    [&](const DeviceMapEntry& x) { return x.name == e.name; });
    FUZZ_CHECK(*found == first->device, "the first entry of a name wins");
    if (const auto n = ComNumber(e.name))
      FUZZ_CHECK(*n >= 1 && "COM" + std::to_string(*n) == e.name, "COM numbers read back");
  }

  std::vector<std::string> ttys;
  std::size_t pos = 0;
  while (pos <= text.size() && ttys.size() < 64) {
    const std::size_t end = std::min(text.find('\n', pos), text.size());
    ttys.emplace_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  const auto numbered = NumberSysfsPorts(ttys);
  FUZZ_CHECK(numbered.size() == ttys.size(), "every tty is numbered");
  for (std::size_t i = 0; i < numbered.size(); ++i)
    FUZZ_CHECK(numbered[i].name == "COM" + std::to_string(i + 1), "numbered COM1 upward");
  return 0;
}
