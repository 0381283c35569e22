#include "wall/port_binding.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/device_map.h"
#include "platform/telnet.h"
#include "platform/tls.h"
#include "serial/port_list.h"
#include "wall/port_name.h"
#include "wall/text.h"

namespace corvant::wall {

namespace {

// Whether two device paths or network URLs lead to one port.
bool SameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  // One network port in two spellings of its URL.
  if (telnet::IsNetworkUrl(a) && telnet::IsNetworkUrl(b)) {
    const auto x = SpelledPort(a, nullptr);
    const auto y = SpelledPort(b, nullptr);
    return x && y && x->key == y->key;
  }
  std::error_code ec1, ec2;
  const auto ca = std::filesystem::canonical(a, ec1);
  const auto cb = std::filesystem::canonical(b, ec2);
  return !ec1 && !ec2 && ca == cb;
}

// A port of the map: COM1 to COM60.
bool Listed(const DeviceMapEntry& e) {
  const auto n = ComNumber(e.name);
  return n && *n >= 1 && *n <= kMaxComPort;
}

// Where a --port text leads: the map's COM number (0: not a port of the
// map), what the line opens, and the device behind it.
struct PortPlace {
  int number = 0;
  std::string open;
  std::string device;
};

// A port of the map is opened by its name.
PortPlace MapPort(int number, std::string device) {
  return {number, "COM" + std::to_string(number), std::move(device)};
}

// Where the registry is the map, a port is reached by its name alone, or
// by a network port's URL.
bool ByName(const std::string& text) {
  return text.find('/') == std::string::npos ||
         (!UsesDeviceMapFile() && !telnet::IsNetworkUrl(text));
}

// Why a --port text names no port; empty when it may.
std::string PortTextProblem(const std::string& text) {
  // Terminal escapes and line breaks would be printed with every message.
  if (std::any_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
    return "--port " + ShownText(text) + ": a port name holds no control characters";
  if (const auto scheme = text.find("://");
      scheme != std::string::npos && !telnet::IsNetworkUrl(text))
    return "--port " + text + ": unknown scheme " + text.substr(0, scheme + 3) +
           "; a network port is rfc2217://HOST:PORT or socket://HOST:PORT (+tls for TLS: "
           "rfc2217+tls://HOST:PORT)";
  if (ByName(text)) {
    const auto n = ParseComName(text);
    if (!n)
      return "--port " + text + (UsesDeviceMapFile()
                                     ? ": give a port name like COM3 or a device path "
                                       "like /dev/ttyUSB0"
                                     : ": give a port name like COM3 or a network port's "
                                       "URL like rfc2217://HOST:PORT");
    if (*n < 1 || *n > kMaxComPort) return "--port " + text + ": port names run from COM1 to COM60";
    return {};
  }
  if (text.find_first_of("\n\r#") != std::string::npos)
    return "--port: a device path cannot hold a line break or '#'";
  if (std::string why; telnet::IsNetworkUrl(text) && !telnet::ParseNetworkUrl(text, &why))
    return "--port " + text + ": " + why;
  return {};
}

// No --port: the one port of the map.
PortPlace OnlyPort(const std::vector<DeviceMapEntry>& map) {
  const auto it = std::find_if(map.begin(), map.end(), Listed);
  return MapPort(*ComNumber(it->name), it->device);
}

PortPlace NamedPort(const std::vector<DeviceMapEntry>& map, const std::string& text) {
  const int number = *ParseComName(text);
  return MapPort(number, DeviceForName(map, "COM" + std::to_string(number)).value_or(""));
}

// A device path or URL goes by the map's name for it where the map has one.
PortPlace DevicePort(const std::vector<DeviceMapEntry>& map, const std::string& text) {
  for (const DeviceMapEntry& e : map) {
    // The first line of a name wins, so only that one reaches the device.
    if (!Listed(e) || DeviceForName(map, e.name) != e.device || !SameFile(e.device, text)) continue;
    // A network URL opens as it is written: its TLS and checks are the
    // operator's, which the map's line for that server may not share.
    if (telnet::IsNetworkUrl(text)) return {*ComNumber(e.name), text, text};
    return MapPort(*ComNumber(e.name), text);
  }
  // Not in the map: opened as it is.
  return {0, text, text};
}

}  // namespace

std::string PortBinding::Describe() const {
  // The device is the map's text: shown escaped, as every outside text is.
  return device_.empty() ? Name() : Name() + " (" + ShownText(device_) + ")";
}

std::unique_ptr<PortBinding> PortBinding::Bind(const std::string& text, std::string* error,
                                               bool* noPort) {
  const auto fail = [&](const std::string& why, bool none) -> std::unique_ptr<PortBinding> {
    if (error) *error = why;
    if (none && noPort) *noPort = true;
    return nullptr;
  };
  std::string mapProblem;
  const std::vector<DeviceMapEntry> map = ReadDeviceMap(&mapProblem);
  if (!mapProblem.empty()) return fail(mapProblem, true);
  if (text.empty()) {
    if (const char* env = std::getenv("CORVANT_PORT"); env && *env) return Bind(env, error, noPort);
    const auto count = std::count_if(map.begin(), map.end(), Listed);
    if (count == 0)
      return fail("no serial port found; give one with --port (see: corvant ports)", true);
    if (count > 1)
      return fail("several serial ports; choose one with --port (see: corvant ports)", false);
  } else if (const std::string why = PortTextProblem(text); !why.empty()) {
    return fail(why, false);
  }
  const PortPlace place = text.empty()    ? OnlyPort(map)
                          : ByName(text) ? NamedPort(map, text)
                                         : DevicePort(map, text);
  std::unique_ptr<PortBinding> port(new PortBinding);
  port->number_ = place.number;
  port->open_ = place.open;
  port->device_ = place.device;
  return port;
}

std::string PortBinding::Warning() const {
  const std::string& url = device_.empty() ? open_ : device_;
  if (!telnet::IsNetworkUrl(url)) return {};
  const auto address = telnet::ParseNetworkUrl(url);
  return address && address->tls.insecure ? tls::kInsecureWarning : std::string();
}

std::vector<MapLine> PortsOfTheMap(std::string* problem) {
  std::vector<MapLine> ports;
  for (const PortItem& item : PortListFromMap(ReadDeviceMap(problem)).items) {
    const auto port = ResolvedPort(item.name, nullptr);
    const std::string key = port ? port->key : item.name;
    if (std::any_of(ports.begin(), ports.end(), [&](const MapLine& p) { return p.key == key; }))
      continue;
    ports.push_back({item.name, item.device, key});
  }
  return ports;
}

}  // namespace corvant::wall
