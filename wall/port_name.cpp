#include "wall/port_name.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "platform/device_map.h"
#include "platform/net_socket.h"
#include "platform/telnet.h"
#include "serial/port_list.h"
#include "wall/text.h"

namespace corvant::wall {

std::optional<int> ParseComName(std::string_view text) {
  if (text.size() < 4 || text.size() > 8) return std::nullopt;
  for (std::size_t i = 0; i < 3; ++i)
    if ((text[i] | 0x20) != "com"[i]) return std::nullopt;
  int n = 0;
  for (const char c : text.substr(3)) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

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
    if (!n || *n < 1 || *n > kMaxComPort || DeviceForName(map, e.name) != e.device) continue;
    std::error_code ec;
    const auto device = std::filesystem::canonical(e.device, ec);
    if (!ec && device == resolved) return "COM" + std::to_string(*n);
  }
  return std::nullopt;
}

// An IPv6 address in its one text form (RFC 5952): lower case, no leading
// zeros, the longest run of two or more zero groups as "::". nullopt when
// `text` is no IPv6 address; a zone ("%eth0") is kept as given.
std::optional<std::string> CanonicalIpv6(std::string_view text) {
  std::string zone;
  if (const auto z = text.find('%'); z != std::string_view::npos) {
    zone = std::string(text.substr(z));
    text = text.substr(0, z);
  }
  std::vector<int> head, tail;
  bool gap = false;
  std::vector<int>* into = &head;
  std::size_t i = 0;
  if (text.rfind("::", 0) == 0) {
    gap = true;
    into = &tail;
    i = 2;
  }
  while (i < text.size()) {
    std::size_t end = text.find(':', i);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view group = text.substr(i, end - i);
    if (group.empty() || group.size() > 4) return std::nullopt;
    int value = 0;
    for (const char c : group) {
      const int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
      if (d < 0) return std::nullopt;
      value = value * 16 + d;
    }
    into->push_back(value);
    i = end;
    if (i == text.size()) break;
    if (text.substr(i, 2) == "::") {
      if (gap) return std::nullopt;
      gap = true;
      into = &tail;
      i += 2;
    } else {
      ++i;
      if (i == text.size()) return std::nullopt;
    }
  }
  const std::size_t given = head.size() + tail.size();
  if (given > 8 || (!gap && given != 8) || (gap && given == 8)) return std::nullopt;
  std::vector<int> groups = head;
  groups.resize(8 - tail.size(), 0);
  groups.insert(groups.end(), tail.begin(), tail.end());
  // The longest run of zero groups, the first of equals, two at least.
  std::size_t bestAt = 8, bestLength = 1;
  for (std::size_t at = 0; at < 8;) {
    std::size_t length = 0;
    while (at + length < 8 && groups[at + length] == 0) ++length;
    if (length > bestLength) {
      bestAt = at;
      bestLength = length;
    }
    at += length ? length : 1;
  }
  std::string out;
  char hex[8];
  for (std::size_t g = 0; g < 8; ++g) {
    if (g == bestAt) {
      out += "::";
      g += bestLength - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(hex, sizeof hex, "%x", groups[g]);
    out += hex;
  }
  return out + Lower(zone);
}

// The first COM name the map gives this network port, in any spelling.
// With `shown`, only a map line that reaches it the same way (TLS or not,
// with the same checks): a name must not open it with weaker ones.
std::optional<std::string> MapNameOfUrl(const std::string& key, const std::string* shown = nullptr) {
  const std::vector<DeviceMapEntry> map = ReadDeviceMap();
  for (const DeviceMapEntry& e : map) {
    const auto n = ComNumber(e.name);
    if (!n || *n < 1 || *n > kMaxComPort || DeviceForName(map, e.name) != e.device ||
        !telnet::IsNetworkUrl(e.device))
      continue;
    const auto url = SpelledPort(e.device, nullptr);
    if (url && url->key == key && (!shown || url->shown == *shown))
      return "COM" + std::to_string(*n);
  }
  return std::nullopt;
}

}  // namespace

bool HasControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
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
  if (telnet::IsNetworkUrl(text)) {
    std::string problem;
    const auto url = telnet::ParseNetworkUrl(text, &problem);
    if (!url) return Refuse(why, "port " + quoted + ": " + problem);
    // A numeric host is the address the connection reaches, as the system
    // reads it; a name is its letters in one case (no resolver is asked:
    // two names of one machine stay two ports).
    const auto numeric = net::NumericHost(url->host);
    const bool v6 = numeric ? numeric->find(':') != std::string::npos
                            : url->host.find(':') != std::string::npos;
    const std::string host = numeric ? Lower(*numeric)
                             : v6    ? CanonicalIpv6(url->host).value_or(Lower(url->host))
                                     : Lower(url->host);
    const std::string place = (v6 ? "[" + host + "]" : host) + ":" + url->port;
    // TLS and its options are how the line is reached, not which line it
    // is: one server's port is one line however it is checked.
    return PortName{telnet::SchemeOf(*url) + place + telnet::TlsQuery(url->tls),
                    std::string(url->rfc2217 ? "rfc2217://" : "socket://") + place};
  }
  if (const auto scheme = text.find("://"); scheme != std::string_view::npos)
    return Refuse(why, "port " + quoted + ": unknown scheme " +
                           ShownText(text.substr(0, scheme + 3)) +
                           "; a network port is rfc2217://HOST:PORT or socket://HOST:PORT "
                           "(+tls for TLS: rfc2217+tls://HOST:PORT)");
  if (text.find('/') == std::string_view::npos)
    return Refuse(why, "port " + quoted +
                           ": give a port name like COM3, a device path like /dev/ttyUSB0, "
                           "or rfc2217://HOST:PORT");
  const std::string tidy = std::filesystem::path(text).lexically_normal().string();
  return PortName{std::string(text), tidy};
}

std::optional<PortName> ResolvedPort(std::string_view text, std::string* why) {
  auto port = SpelledPort(text, why);
  if (!port) return port;
  if (telnet::IsNetworkUrl(port->key)) {
    // A network port the map names goes by its COM name, as a device does;
    // reached another way (TLS or its checks differ) it is still that
    // line, but keeps its own spelling, which is what opens it.
    if (const auto name = MapNameOfUrl(port->key)) {
      port->key = *name;
      if (MapNameOfUrl(SpelledPort(text, nullptr)->key, &port->shown)) port->shown = *name;
    }
    return port;
  }
  if (port->key.rfind("COM", 0) == 0) {
    // Two names the map gives one device (its path twice, or a link to it)
    // are one port: keyed by the first of them, as the device path is; so
    // are two names for one network port, in any spelling of its URL.
    const std::vector<DeviceMapEntry> map = ReadDeviceMap();
    const auto device = DeviceForName(map, port->key);
    std::error_code ec;
    if (!device) return port;
    if (telnet::IsNetworkUrl(*device)) {
      if (const auto url = SpelledPort(*device, nullptr))
        if (const auto first = MapNameOfUrl(url->key)) port->key = *first;
      return port;
    }
    const auto resolved = std::filesystem::canonical(*device, ec);
    if (!ec)
      if (const auto first = MapNameOf(resolved)) port->key = *first;
    return port;
  }
  std::error_code ec;
  const auto resolved = std::filesystem::canonical(port->key, ec);
  if (ec) return port;  // not there now: the tidy spelling is all there is
  if (const auto name = MapNameOf(resolved)) {
    port->key = *name;
    port->shown = *name;
  } else {
    port->key = resolved.string();
  }
  return port;
}

}  // namespace corvant::wall
