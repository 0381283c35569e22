// One port, however it is typed. "COM1", "com1" and "COM001" are one port; a
// device path is the file it resolves to (and the COM name the map gives
// it); a network port is its scheme, host and port number. Every place that
// keys, looks up or compares ports (site files, --port, plan --site, the
// report's lines, duplicate checks) goes by this identity, settled once
// where the text comes in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvant::wall {

struct PortName {
  std::string shown;  // how messages and files name it: "COM1", the path as given, the URL
  std::string key;    // what two spellings of one port share
  bool operator==(const PortName&) const = default;
};

// The spelling alone, with no look at the machine: COM names and URLs in
// their one form, a path tidied (no "//" or "/./"). nullopt with a reason in
// `why` for a name no port has: control characters, "COM 1", "COM0", an
// unknown scheme ("tcp://"), a URL that does not parse.
std::optional<PortName> SpelledPort(std::string_view text, std::string* why);

// SpelledPort, then a device path resolved (links followed) and named by
// its COM name where the serial device map gives it one.
std::optional<PortName> ResolvedPort(std::string_view text, std::string* why);

// A port name as an operator types it: "COM3", "com3", "COM03" -> 3 (any
// case, leading zeros allowed); nullopt for anything else. The device map's
// ComNumber is stricter on purpose: a map names each port one way only.
std::optional<int> ParseComName(std::string_view text);

// A control character (C0, DEL) anywhere in `text`.
bool HasControl(std::string_view text);

}  // namespace corvant::wall
