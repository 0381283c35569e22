/*
 * Decides from header text whether a request may proceed, and breaks its target into decoded
 * pieces that can be matched to a route. Host and Origin both go through ParseHost, so they are
 * compared in one normal form. A target is cut by SplitTarget, then its path goes through
 * PathSegments to MatchPattern and its query through ParseQuery. Splitting comes before
 * percent-decoding throughout, so an encoded separator cannot create a new piece. Malformed input
 * gives nullopt or false, not an exception.
 */
#include "tools/serve/http_rules.h"

#include <utility>  // before Asio: its headers use std::exchange

#include <boost/asio/ip/address.hpp>

namespace corvant::serve {
namespace {

namespace ip = boost::asio::ip;

// ASCII only and independent of the locale; other bytes pass unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerText(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::optional<ip::address> Address(std::string_view text) {
  boost::system::error_code ec;
  const auto a = ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  return a;
}

// A reg-name as a browser would send one: letters, digits, '-', '.', '_'.
bool PlainName(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<unsigned> ParsePort(std::string_view s) {
  // Five digits at most keeps the sum far below overflow (99999 at worst) before the range check.
  // Leading zeros count as digits: "00080" is 80, "000080" is refused.
  if (s.empty() || s.size() > 5) return std::nullopt;
  unsigned v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v == 0 || v > 65535) return std::nullopt;
  return v;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Empty pieces are kept: "a//b" gives "a", "", "b", and an empty text gives one empty piece. The
// views point into the caller's text, which must outlive them.
std::vector<std::string_view> Split(std::string_view s, char by) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = s.find(by);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

}  // namespace

// "LocalHost:8080" gives host "localhost" and port 8080. Addresses are parsed and printed again,
// so "[0:0:0:0:0:0:0:1]" becomes "::1" and different spellings compare equal. An IPv6 address
// without brackets fails, because the name before its first colon is not a plain one or what
// follows is not a port.
std::optional<HostPort> ParseHost(std::string_view value) {
  HostPort out;
  std::string_view rest;
  if (!value.empty() && value.front() == '[') {
    const auto close = value.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const auto inside = value.substr(1, close - 1);
    const auto a = Address(inside);
    if (!a || !a->is_v6()) return std::nullopt;
    out.host = a->to_string();
    out.ipLiteral = true;
    rest = value.substr(close + 1);
  } else {
    const auto colon = value.find(':');
    const auto name = value.substr(0, colon);
    if (!PlainName(name)) return std::nullopt;
    if (const auto a = Address(name); a && a->is_v4()) {
      out.host = a->to_string();
      out.ipLiteral = true;
    } else {
      out.host = LowerText(name);
    }
    rest = colon == std::string_view::npos ? std::string_view() : value.substr(colon);
  }
  if (rest.empty()) return out;
  if (rest.front() != ':') return std::nullopt;
  // A colon with nothing after it is refused, not read as port 80.
  const auto port = ParsePort(rest.substr(1));
  if (!port) return std::nullopt;
  out.port = *port;
  return out;
}

bool IsLoopbackAddress(std::string_view address) {
  const auto a = Address(address);
  return a && a->is_loopback();
}

bool IsWildcardAddress(std::string_view address) {
  const auto a = Address(address);
  return a && (*a == ip::address(ip::address_v4::any()) || *a == ip::address(ip::address_v6::any()));
}

bool HostAllowed(std::string_view hostHeader, const ListenPlace& place) {
  const auto h = ParseHost(hostHeader);
  // A Host without a port counts as port 80, so it passes only when the server listens there.
  if (!h || h->port != place.port) return false;
  if (h->host == "localhost") return true;
  if (h->ipLiteral) {
    const auto a = Address(h->host);
    // Compared as parsed addresses, not text. `a` holds a value here, so a place.address that does
    // not parse cannot equal it.
    if (a == Address("127.0.0.1") || a == Address("::1")) return true;
    if (a == Address(place.address)) return true;
    return IsWildcardAddress(place.address);
  }
  for (const auto& name : place.extraHosts)
    if (LowerText(name) == h->host) return true;
  return false;
}

bool OriginAllowed(std::string_view origin, std::string_view hostHeader) {
  constexpr std::string_view kScheme = "http://";
  if (origin.size() <= kScheme.size() || !EqualNoCase(origin.substr(0, kScheme.size()), kScheme))
    return false;
  const auto from = ParseHost(origin.substr(kScheme.size()));
  const auto host = ParseHost(hostHeader);
  return from && host && from->host == host->host && from->port == host->port;
}

// An empty token matches nothing, so a caller that requires no token must skip this check instead
// of passing an empty one.
bool BearerMatches(std::string_view authorization, std::string_view token) {
  constexpr std::string_view kScheme = "bearer ";
  if (token.empty() || authorization.size() < kScheme.size() ||
      !EqualNoCase(authorization.substr(0, kScheme.size()), kScheme))
    return false;
  auto given = authorization.substr(kScheme.size());
  while (!given.empty() && given.front() == ' ') given.remove_prefix(1);
  while (!given.empty() && given.back() == ' ') given.remove_suffix(1);
  if (given.size() != token.size()) return false;
  // Differences are gathered over the full length with no early exit; the result is zero only when
  // every byte pair is equal.
  unsigned char differs = 0;
  for (std::size_t i = 0; i < token.size(); ++i)
    differs |= static_cast<unsigned char>(given[i] ^ token[i]);
  return differs == 0;
}

std::optional<std::string> PercentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Both digits must be present: in "%41" the last index is 2 and passes, while "%4" stops
      // here.
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
      if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
      // "%2f" gives 2 * 16 + 15 = 47, a slash. The byte goes straight to the output, so "%2B"
      // stays a plus even when plusIsSpace is set.
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return std::nullopt;  // a control byte is never part of a URI
    } else {
      out.push_back(plusIsSpace && c == '+' ? ' ' : c);
    }
  }
  return out;
}

// The views refer to the caller's text. "/a" and "/a?" both give an empty query.
std::optional<Target> SplitTarget(std::string_view target) {
  if (target.empty() || target.front() != '/') return std::nullopt;
  const auto q = target.find('?');
  if (q == std::string_view::npos) return Target{target, {}};
  return Target{target.substr(0, q), target.substr(q + 1)};
}

// "/" gives one empty segment and "/a/" gives "a" and "", so a trailing slash makes a different
// path for MatchPattern.
std::optional<std::vector<std::string>> PathSegments(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::vector<std::string> segments;
  for (const auto raw : Split(path.substr(1), '/')) {
    auto decoded = PercentDecode(raw, false);
    if (!decoded) return std::nullopt;
    segments.push_back(std::move(*decoded));
  }
  return segments;
}

std::optional<QueryPairs> ParseQuery(std::string_view query) {
  QueryPairs pairs;
  if (query.empty()) return pairs;
  for (const auto item : Split(query, '&')) {
    if (item.empty()) continue;
    // Only the first '=' divides: "a=1=2" is "a" with "1=2", and a bare "a" has an empty value.
    // Repeated names are all kept.
    const auto eq = item.find('=');
    auto name = PercentDecode(item.substr(0, eq), true);
    auto value = PercentDecode(eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1), true);
    if (!name || !value) return std::nullopt;
    pairs.emplace_back(std::move(*name), std::move(*value));
  }
  return pairs;
}

// Counts must agree, so a parameter never spans several segments. Pattern "/a/{x}" with segments
// "a", "b" gives x = "b". Literal parts are compared exactly, case included, with the decoded
// text.
std::optional<PathParams> MatchPattern(std::string_view pattern,
                                       const std::vector<std::string>& segments) {
  if (pattern.empty() || pattern.front() != '/') return std::nullopt;
  const auto parts = Split(pattern.substr(1), '/');
  if (parts.size() != segments.size()) return std::nullopt;
  PathParams params;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto part = parts[i];
    if (part.size() >= 2 && part.front() == '{' && part.back() == '}') {
      if (segments[i].empty()) return std::nullopt;
      params[std::string(part.substr(1, part.size() - 2))] = segments[i];
    } else if (part != segments[i]) {
      return std::nullopt;
    }
  }
  return params;
}

}  // namespace corvant::serve
