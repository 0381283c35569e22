// The device map on Linux: the map file named by CORVANT_SERIAL_MAP, else
// the serial devices sysfs knows.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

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

bool UsesDeviceMapFile() { return true; }

}  // namespace corvant
