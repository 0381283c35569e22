// The device map on Linux: the map file named by CORVANT_SERIAL_MAP, else
// the serial devices sysfs knows.
#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/device_map.h"

namespace corvant {
namespace {

bool ReadLink(const std::string& path, std::string* out) {
  char buf[4096];
  const ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
  if (n < 0) return false;
  out->assign(buf, static_cast<std::size_t>(n));
  return true;
}

// A legacy 8250 port with no UART behind it has port type 0 (unknown).
// sysfs tells without opening the device, which would toggle the modem
// lines of whatever is attached and needs rights the user may not have.
bool IsPlaceholder8250(const std::string& tty) {
  std::ifstream type("/sys/class/tty/" + tty + "/type");
  int value = -1;
  return type >> value && value == 0;
}

// Serial ttys in sysfs: those with a driver, not virtual, not placeholders.
std::vector<std::string> SysfsSerialTtys() {
  std::vector<std::string> names;
  DIR* dir = opendir("/sys/class/tty");
  if (!dir) return names;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string base = "/sys/class/tty/" + name;
    std::string target;
    if (ReadLink(base, &target) && target.find("/virtual/") != std::string::npos) continue;
    std::string driver;
    if (!ReadLink(base + "/device/driver", &driver)) continue;
    if (driver.find("serial8250") != std::string::npos && IsPlaceholder8250(name)) continue;
    names.push_back(name);
  }
  closedir(dir);
  return names;
}

}  // namespace

std::vector<DeviceMapEntry> ReadDeviceMap() {
  if (const char* file = std::getenv(kSerialMapVariable); file && *file) {
    std::ifstream in(file);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return ParseDeviceMap(text.str());
  }
  // The scan opens ports to probe them: do it once per run, as a port list
  // read at start would be, not on every open.
  static const std::vector<DeviceMapEntry> scanned = NumberSysfsPorts(SysfsSerialTtys());
  return scanned;
}

bool UsesDeviceMapFile() { return true; }

}  // namespace corvant
