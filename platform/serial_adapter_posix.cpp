// The adapter behind a Linux serial device, from sysfs and /dev/serial/by-id.
#include "platform/serial_adapter.h"

#include <dirent.h>
#include <grp.h>
#include <sys/stat.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <vector>

namespace corvant {
namespace {

std::string ReadLinkText(const std::string& path) {
  char buf[PATH_MAX];
  const ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
  return n < 0 ? std::string() : std::string(buf, static_cast<std::size_t>(n));
}

std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A sysfs attribute's first line; USB strings are what the adapter says,
// so only printable ASCII is kept.
std::string ReadAttribute(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  std::string out;
  for (char c : line)
    if (c >= 0x20 && c < 0x7f) out += c;
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out.size() > 128 ? out.substr(0, 128) : out;
}

// The tty behind a device path: a link (by-id) names it by its target.
std::string TtyOf(const std::string& device, const SysfsRoots& roots) {
  std::string path = device;
  if (roots.dev != "/dev" && path.rfind("/dev/", 0) == 0) path = roots.dev + path.substr(4);
  for (int hops = 0; hops < 8; ++hops) {
    const std::string target = ReadLinkText(path);
    if (target.empty()) break;
    path = target[0] == '/' ? target : path.substr(0, path.find_last_of('/') + 1) + target;
  }
  return BaseName(path);
}

}  // namespace

SerialAdapter DescribeAdapter(const std::string& device, const SysfsRoots& roots) {
  SerialAdapter a;
  const std::string tty = TtyOf(device, roots);
  const std::string classDir = roots.sys + "/class/tty/" + tty;
  if (tty.empty() || tty == "." || tty == ".." || access(classDir.c_str(), F_OK) != 0) return a;
  a.tty = tty;
  a.driver = BaseName(ReadLinkText(classDir + "/device/driver"));
  // ftdi_sio's attribute of the port; it reads 1 while a holder of the port
  // has low-latency mode on.
  if (const std::string latency = ReadAttribute(classDir + "/device/latency_timer");
      !latency.empty() && latency.size() <= 3 &&
      latency.find_first_not_of("0123456789") == std::string::npos)
    a.latencyMs = std::stoi(latency);

  // Up from the port's device to the USB device that carries idVendor; a
  // port on the main board has none up to the root.
  const std::string top = RealPath(roots.sys);
  std::string dir = RealPath(classDir + "/device");
  while (!top.empty() && dir.size() > top.size() && dir.rfind(top + "/", 0) == 0) {
    const std::string vendorId = ReadAttribute(dir + "/idVendor");
    if (!vendorId.empty()) {
      a.usb = true;
      a.vendorId = vendorId;
      a.productId = ReadAttribute(dir + "/idProduct");
      a.vendor = ReadAttribute(dir + "/manufacturer");
      a.product = ReadAttribute(dir + "/product");
      a.serial = ReadAttribute(dir + "/serial");
      break;
    }
    dir.erase(dir.find_last_of('/'));
  }

  // udev's stable names, each a link to ../../ttyXXX.
  const std::string byIdDir = roots.dev + "/serial/by-id";
  std::vector<std::string> names;
  if (DIR* d = opendir(byIdDir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      if (BaseName(ReadLinkText(byIdDir + "/" + name)) == tty) names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  if (!names.empty()) a.byId = byIdDir + "/" + names.front();
  return a;
}

const char* LowerLatencyAdvice() {
  return "to lower it for good, as root: echo 'ACTION==\"add\", SUBSYSTEM==\"usb-serial\", "
         "DRIVER==\"ftdi_sio\", ATTR{latency_timer}=\"1\"' > "
         "/etc/udev/rules.d/99-ftdi-latency.rules, then plug the adapter in again";
}

const char* JoinDialoutAdvice() {
  return "to join the dialout group: sudo usermod -a -G dialout $USER, then log out and "
         "in again";
}

const char* AccessAdvice(const std::string& device) {
  struct stat st {};
  if (stat(device.c_str(), &st) != 0) return "";
  const group* owner = getgrgid(st.st_gid);
  return owner && std::string(owner->gr_name) == "dialout" ? JoinDialoutAdvice() : "";
}

}  // namespace corvant
