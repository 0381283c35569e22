/*
 * Turns a port as the user typed it into a PortName: `shown` is for messages, `key` for telling
 * whether two spellings mean the same port. SpelledPort checks and tidies the text; ResolvedPort
 * starts from its result and then follows links and consults the device map. Both return nullopt
 * for a refused name and put the reason in `why`, which may be null.
 */
#include "tools/cli/port_name.h"

#include <algorithm>
#include <filesystem>

#include "platform/device_map.h"
#include "platform/telnet.h"
#include "serial/port_list.h"
#include "tools/cli/session.h"
#include "tools/cli/text.h"

namespace corvant::cli {

namespace {

std::string Lower(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::optional<PortName> Refuse(std::string* why, const std::string& text) {
  if (why) *why = text;
  return std::nullopt;
}

// The COM name a device path has in the map: the first line of a name
// wins, as when the port is opened by that name.
std::optional<std::string> MapNameOf(const std::filesystem::path& resolved) {
  const std::vector<DeviceMapEntry> map = ReadDeviceMap();
  for (const DeviceMapEntry& e : map) {
    const auto n = ComNumber(e.name);
    // A later row repeating a name is skipped if that name opens a different device, so the path
    // never gets a COM name that leads elsewhere.
    if (!n || *n < 1 || *n > kMaxComPort || DeviceForName(map, e.name) != e.device) continue;
    std::error_code ec;
    const auto device = std::filesystem::canonical(e.device, ec);
    if (!ec && device == resolved) return "COM" + std::to_string(*n);
  }
  return std::nullopt;
}

}  // namespace

bool HasControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control characters
    // without this cast.
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
  });
}

std::optional<PortName> SpelledPort(std::string_view text, std::string* why) {
  const std::string quoted = ShownText(text);
  if (text.empty()) return Refuse(why, "an empty port name");
  if (HasControl(text))
    return Refuse(why, "port " + quoted + ": a port name holds no control characters");
  if (const auto n = ParseComName(text)) {
    if (*n < 1 || *n > kMaxComPort)
      return Refuse(why, "port " + quoted + ": port names run from COM1 to COM60");
    const std::string name = "COM" + std::to_string(*n);
    return PortName{name, name};
  }
  // Must precede the "://" test below, which refuses whatever scheme is left.
  if (telnet::IsNetworkUrl(text)) {
    std::string problem;
    const auto url = telnet::ParseNetworkUrl(text, &problem);
    if (!url) return Refuse(why, "port " + quoted + ": " + problem);
    const std::string host = Lower(url->host);
    const bool v6 = host.find(':') != std::string::npos;
    const std::string name = std::string(url->rfc2217 ? "rfc2217://" : "socket://") +
                             (v6 ? "[" + host + "]" : host) + ":" + url->port;
    return PortName{name, name};
  }
  if (const auto scheme = text.find("://"); scheme != std::string_view::npos)
    return Refuse(why, "port " + quoted + ": unknown scheme " +
                           ShownText(text.substr(0, scheme + 3)) +
                           "; a network port is rfc2217://HOST:PORT or socket://HOST:PORT");
  if (text.find('/') == std::string_view::npos)
    return Refuse(why, "port " + quoted +
                           ": give a port name like COM3, a device path like /dev/ttyUSB0, "
                           "or rfc2217://HOST:PORT");
  // Works on the text alone: /dev/../dev/ttyUSB0 becomes /dev/ttyUSB0, with links not followed.
  const std::string tidy = std::filesystem::path(text).lexically_normal().string();
  return PortName{std::string(text), tidy};
}

std::optional<PortName> ResolvedPort(std::string_view text, std::string* why) {
  auto port = SpelledPort(text, why);
  if (!port || port->key.rfind("COM", 0) == 0 || telnet::IsNetworkUrl(port->key)) return port;
  std::error_code ec;
  const auto resolved = std::filesystem::canonical(port->key, ec);
  if (ec) return port;  // not there now: the tidy spelling is all there is
  // If the map has COM3 for this device, its path and "COM3" end with the same key, so a caller
  // comparing keys sees the duplicate.
  if (const auto name = MapNameOf(resolved)) {
    port->key = *name;
    port->shown = *name;
  } else {
    port->key = resolved.string();
  }
  return port;
}

}  // namespace corvant::cli
