/*
 * Turns operator text into host-order addresses, ID lists and MACs and back again, and judges
 * network settings before they may be written. The parsers stop at the first fault and return
 * nullopt; those that take an error pointer also put the quoted input and a reason there. The
 * octet and JSON conversions walk kNetworkFields, so that one table fixes the order and the keys.
 * CheckNetwork settles the mask first through MaskPrefix, because the subnet arithmetic after it
 * means something only for a contiguous mask.
 */
#include "wall/address.h"

#include <cstdio>

namespace corvant::wall {

// The position in this table is also the octet layout: entry f fills octets 4f to 4f+3, so the
// gateway at index 2 occupies octets 8 to 11. Reordering the rows would change what ToOctets
// produces.
const std::array<NetworkField, 5> kNetworkFields = {{
    {"ip", "IP Address", &NetworkSettings::ip},
    {"mask", "SubNet Mask", &NetworkSettings::mask},
    {"gateway", "Gate Way", &NetworkSettings::gateway},
    {"dns0", "DNS Server0", &NetworkSettings::dns0},
    {"dns1", "DNS Server1", &NetworkSettings::dns1},
}};

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string Quoted(std::string_view text) {
  // Keep messages on one line whatever the operator typed.
  std::string q = "\"";
  for (const char c : text) {
    // Plain char may be signed, and a UTF-8 byte such as 0xC3 would then compare below 0x20 and be
    // escaped. Through unsigned char it passes unchanged, while a line feed becomes \x0A.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02X", b);
      q += esc;
    } else {
      q += c;
    }
  }
  return q + "\"";
}

}  // namespace

std::optional<Ipv4> ParseAddress(std::string_view text, std::string* error) {
  const auto fail = [&](const std::string& why) -> std::optional<Ipv4> {
    if (error) *error = Quoted(text) + " is not an IPv4 address: " + why;
    return std::nullopt;
  };
  Ipv4 value = 0;
  int parts = 0;
  std::size_t pos = 0;
  while (true) {
    std::size_t end = pos;
    while (end < text.size() && IsDigit(text[end])) ++end;
    const std::size_t digits = end - pos;
    if (digits == 0) return fail("expected four numbers 0-255 joined by dots, like 192.168.0.10");
    // Checked before the digits are summed, so a part is at most 999 and cannot overflow the int.
    if (digits > 3) return fail("a part has more than three digits");
    int part = 0;
    for (std::size_t i = pos; i < end; ++i) part = part * 10 + (text[i] - '0');
    if (part > 255) return fail("a part is above 255");
    value = (value << 8) | static_cast<Ipv4>(part);
    ++parts;
    if (end == text.size()) break;
    // Anything after a fourth part fails here, even a lone dot as in "1.2.3.4.". A dot after fewer
    // parts goes round again, and "1.2." then fails for having no digits.
    if (text[end] != '.' || parts == 4)
      return fail("expected four numbers 0-255 joined by dots, like 192.168.0.10");
    pos = end + 1;
  }
  if (parts != 4) return fail("it has " + std::to_string(parts) + " parts, not four");
  return value;
}

std::string AddressText(Ipv4 a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." +
         std::to_string((a >> 8) & 0xFF) + "." + std::to_string(a & 0xFF);
}

std::optional<int> MaskPrefix(Ipv4 mask) {
  const Ipv4 hosts = ~mask;
  // The host part must be a run of ones at the bottom: hosts + 1 is a power of two.
  if ((hosts & (hosts + 1)) != 0) return std::nullopt;
  int prefix = 0;
  for (Ipv4 m = mask; m & 0x80000000u; m <<= 1) ++prefix;
  return prefix;
}

NetworkOctets ToOctets(const NetworkSettings& s) {
  NetworkOctets o{};
  for (std::size_t f = 0; f < kNetworkFields.size(); ++f) {
    const Ipv4 a = s.*kNetworkFields[f].member;
    // The highest byte goes first, whatever the byte order of the machine; FromOctets shifts the
    // bytes back in the same order.
    for (std::size_t i = 0; i < 4; ++i) o[f * 4 + i] = static_cast<std::uint8_t>(a >> (24 - 8 * i));
  }
  return o;
}

NetworkSettings FromOctets(const NetworkOctets& o) {
  NetworkSettings s;
  for (std::size_t f = 0; f < kNetworkFields.size(); ++f) {
    Ipv4 a = 0;
    for (std::size_t i = 0; i < 4; ++i) a = (a << 8) | o[f * 4 + i];
    s.*kNetworkFields[f].member = a;
  }
  return s;
}

Ipv4 NetworkAddress(Ipv4 ip, Ipv4 mask) { return ip & mask; }
Ipv4 BroadcastAddress(Ipv4 ip, Ipv4 mask) { return (ip & mask) | ~mask; }

std::string CheckNetwork(const NetworkSettings& s) {
  const auto prefix = MaskPrefix(s.mask);
  if (!prefix)
    return "subnet mask " + AddressText(s.mask) +
           " is not contiguous (its one bits must all come first, like 255.255.255.0)";
  // With /31 or /32 no host address remains between the network and broadcast addresses, so the
  // host checks below could not be met.
  if (*prefix < 1 || *prefix > 30)
    return "subnet mask " + AddressText(s.mask) + " leaves no room for a network (use /1 to /30)";
  const std::string subnet =
      AddressText(NetworkAddress(s.ip, s.mask)) + "/" + std::to_string(*prefix);
  if (s.ip == NetworkAddress(s.ip, s.mask))
    return "IP address " + AddressText(s.ip) + " is the network address of " + subnet;
  if (s.ip == BroadcastAddress(s.ip, s.mask))
    return "IP address " + AddressText(s.ip) + " is the broadcast address of " + subnet;
  if (s.gateway != 0) {
    if (NetworkAddress(s.gateway, s.mask) != NetworkAddress(s.ip, s.mask))
      return "gateway " + AddressText(s.gateway) + " is outside the subnet " + subnet;
    if (s.gateway == s.ip)
      return "gateway " + AddressText(s.gateway) + " is the set's own IP address";
    if (s.gateway == BroadcastAddress(s.ip, s.mask) || s.gateway == NetworkAddress(s.ip, s.mask))
      return "gateway " + AddressText(s.gateway) + " is not a host address of " + subnet;
  }
  return {};
}

std::optional<std::vector<std::uint8_t>> ParseIdList(std::string_view text, std::string* error) {
  const auto fail = [&](const std::string& why) -> std::optional<std::vector<std::uint8_t>> {
    if (error) *error = "ID list " + Quoted(text) + ": " + why;
    return std::nullopt;
  };
  // Indexed by the ID itself, so slot 0 stays unused. Collecting from it at the end gives
  // ascending order however the list was typed: "5,2" returns 2, 5.
  bool seen[10] = {};
  std::size_t pos = 0;
  if (text.empty()) return fail("empty; give IDs like 1-9 or 2,5");
  // The equality lets a trailing comma through for one more turn, where the empty item fails to
  // parse; "1," is therefore an error and not the same as "1".
  while (pos <= text.size()) {
    const std::size_t comma = std::min(text.find(',', pos), text.size());
    const std::string_view item = text.substr(pos, comma - pos);
    pos = comma + 1;
    const std::size_t dash = item.find('-');
    const std::string_view a = item.substr(0, dash);
    const std::string_view b = dash == std::string_view::npos ? a : item.substr(dash + 1);
    const auto first = ParseDecimal(a), last = ParseDecimal(b);
    // The first characters are read only after both halves have parsed, which means neither is
    // empty. The sign test catches "2--5", whose second half "-5" is a number to ParseDecimal.
    if (!first || !last || a[0] == '-' || b[0] == '-')
      return fail("each item is one ID 1-9 or a range like 2-5");
    const int from = *first, to = *last;
    if (from < 1 || to < 1 || from > 9 || to > 9) return fail("Global IDs are 1 to 9");
    if (from > to) return fail("range " + std::string(item) + " runs backwards");
    for (int id = from; id <= to; ++id) {
      // Overlapping ranges count as repeats: "1-3,2" fails on ID 2.
      if (seen[id]) return fail("ID " + std::to_string(id) + " is given twice");
      seen[id] = true;
    }
    if (comma == text.size()) break;
  }
  std::vector<std::uint8_t> ids;
  for (std::uint8_t id = 1; id <= 9; ++id)
    if (seen[id]) ids.push_back(id);
  return ids;
}

std::optional<int> ParseDecimal(std::string_view text) {
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  // Nine digits at most, not counting the minus, keep the sum at 999999999 or below, which fits a
  // 32-bit int. A lone "-" is empty by now and is refused.
  if (text.empty() || text.size() > 9) return std::nullopt;
  int n = 0;
  for (const char c : text) {
    if (!IsDigit(c)) return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return negative ? -n : n;
}

std::string MacText(const std::array<std::uint8_t, 6>& mac) {
  char s[24];
  std::snprintf(s, sizeof s, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3],
                mac[4], mac[5]);
  return s;
}

std::optional<std::array<std::uint8_t, 6>> ParseMac(std::string_view text) {
  if (text.size() != 17) return std::nullopt;
  std::array<std::uint8_t, 6> mac{};
  const auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < 6; ++i) {
    const int hi = nibble(text[i * 3]), lo = nibble(text[i * 3 + 1]);
    // The pairs start at 0, 3, 6 and so on to 15. The i < 5 test keeps the last round from reading
    // a separator at index 17, just past the end.
    if (hi < 0 || lo < 0 || (i < 5 && text[i * 3 + 2] != ':')) return std::nullopt;
    mac[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return mac;
}

nlohmann::ordered_json NetworkJson(const NetworkSettings& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const NetworkField& f : kNetworkFields) j[f.key] = AddressText(s.*f.member);
  return j;
}

}  // namespace corvant::wall
