// IPv4 addresses as the command-line tool takes them from an operator:
// dotted quads, subnet masks, the checks that keep a bad setting off a
// module, and Global ID lists ("1-9", "2,5,7").
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "link/frames.h"

namespace corvant::wall {

using Ipv4 = std::uint32_t;  // host order: 192.168.0.10 is 0xC0A8000A

// Exactly four decimal numbers 0-255 joined by dots, no blanks, no signs,
// at most three digits each. nullopt with a reason in `error` otherwise.
std::optional<Ipv4> ParseAddress(std::string_view text, std::string* error);
std::string AddressText(Ipv4 address);

// The number of leading one bits of a mask whose ones are contiguous;
// nullopt for a mask like 255.0.255.0.
std::optional<int> MaskPrefix(Ipv4 mask);

// The five addresses the module keeps, in the order the frames carry them.
struct NetworkSettings {
  Ipv4 ip = 0;
  Ipv4 mask = 0;
  Ipv4 gateway = 0;
  Ipv4 dns0 = 0;
  Ipv4 dns1 = 0;
  bool operator==(const NetworkSettings&) const = default;
};

NetworkOctets ToOctets(const NetworkSettings& s);
NetworkSettings FromOctets(const NetworkOctets& o);

// The names used in messages, JSON and wall files, in frame order, with the
// window's row labels beside them.
struct NetworkField {
  const char* key;    // "ip", "mask", "gateway", "dns0", "dns1"
  const char* label;  // "IP Address", "SubNet Mask", ...
  Ipv4 NetworkSettings::*member;
};
extern const std::array<NetworkField, 5> kNetworkFields;

// The five fields as the wall file and --json name them.
nlohmann::ordered_json NetworkJson(const NetworkSettings& s);

// Why these settings must not be written, or empty when they may: the mask
// must be contiguous with 1 to 30 network bits, the address must be a host
// of its subnet (not its network or broadcast address), and the gateway must
// lie in the subnet. A gateway of 0.0.0.0 means "none" and passes.
std::string CheckNetwork(const NetworkSettings& s);

// Network and broadcast address of `ip` under a contiguous `mask`.
Ipv4 NetworkAddress(Ipv4 ip, Ipv4 mask);
Ipv4 BroadcastAddress(Ipv4 ip, Ipv4 mask);

// Global IDs 1..9 as "1-9", "2,5", "1-3,7"; ascending, without repeats.
std::optional<std::vector<std::uint8_t>> ParseIdList(std::string_view text, std::string* error);

// A number as an operator types it: decimal digits, an optional leading
// minus, leading zeros meaning nothing ("010" is ten, never octal).
// nullopt for anything else or for more than nine digits.
std::optional<int> ParseDecimal(std::string_view text);

// "02:43:56:00:01:01"
std::string MacText(const std::array<std::uint8_t, 6>& mac);
std::optional<std::array<std::uint8_t, 6>> ParseMac(std::string_view text);

}  // namespace corvant::wall
