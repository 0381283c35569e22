#include "platform/device_map.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace corvant {
namespace {

std::string_view Trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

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
    const auto end = std::min(text.find('\n', pos), text.size());
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (const auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    line = Trim(line);
    if (line.empty()) continue;
    const auto gap = line.find_first_of(" \t");
    if (gap == std::string_view::npos) continue;
    DeviceMapEntry entry{std::string(line.substr(0, gap)), std::string(Trim(line.substr(gap)))};
    if (!entry.device.empty()) map.push_back(std::move(entry));
  }
  return map;
}

std::vector<DeviceMapEntry> NumberSysfsPorts(std::vector<std::string> ttyNames) {
  std::sort(ttyNames.begin(), ttyNames.end(), [](const std::string& a, const std::string& b) {
    const int ra = FamilyRank(a), rb = FamilyRank(b);
    if (ra != rb) return ra < rb;
    const auto sa = SplitNumber(a), sb = SplitNumber(b);
    if (sa.first != sb.first) return sa.first < sb.first;
    return sa.second < sb.second;
  });
  std::vector<DeviceMapEntry> map;
  int n = 1;
  for (const auto& tty : ttyNames) map.push_back({"COM" + std::to_string(n++), "/dev/" + tty});
  return map;
}

namespace {

// The map file, read so that nothing a careless setting names can hang us
// or be taken for an empty map: a FIFO or a device would block or never
// end, and a pipe (a process substitution) reads once and is empty on the
// next open, so only a regular file is a map.
bool ReadMapFile(const char* path, std::string* text, std::string* problem) {
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *problem = std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *problem = S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a regular file";
    ::close(fd);
    return false;
  }
  constexpr std::size_t kLimit = 1 << 20;
  char buf[8192];
  text->clear();
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *problem = std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    text->append(buf, static_cast<std::size_t>(n));
    if (text->size() > kLimit) {
      *problem = "larger than 1 MiB";
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  return true;
}

}  // namespace

std::optional<std::string> DeviceMapFile() {
  const char* file = std::getenv(kSerialMapVariable);
  if (!file || !*file) return std::nullopt;
  return std::string(file);
}

std::vector<DeviceMapEntry> ReadDeviceMap(std::string* problem) {
  if (problem) problem->clear();
  if (const auto file = DeviceMapFile()) {
    std::string text, why;
    if (!ReadMapFile(file->c_str(), &text, &why)) {
      if (problem) *problem = "the serial map " + *file + " cannot be read: " + why;
      return {};
    }
    return ParseDeviceMap(text);
  }
  // Reading sysfs costs a directory walk: once per run, as a port list
  // read at start would be, not on every open.
  static const std::vector<DeviceMapEntry> scanned = NumberSysfsPorts(SysfsSerialTtys());
  return scanned;
}

std::optional<std::string> DeviceForName(const std::vector<DeviceMapEntry>& map,
                                         std::string_view name) {
  for (const auto& e : map)
    if (e.name == name) return e.device;
  return std::nullopt;
}

std::optional<int> ComNumber(std::string_view name) {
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
