// What a request must pass before any route sees it, and the reading of its
// target: pure functions over text, no socket, no clock. Fuzzed by
// fuzz/serve_rules_fuzz.cpp.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvant::serve {

// Where the server listens, as the Host check needs it.
struct ListenPlace {
  std::string address;  // as bound: "127.0.0.1", "::1", "0.0.0.0", "10.1.0.5"
  unsigned port = 0;
  std::vector<std::string> extraHosts;  // further names the operator allowed
};

// A Host header's value (RFC 9110 section 7.2: uri-host [":" port]), the
// host in lower case and an IPv6 literal without its brackets; port 80 when
// absent. nullopt when it is not one.
struct HostPort {
  std::string host;
  unsigned port = 80;
  bool ipLiteral = false;
};
std::optional<HostPort> ParseHost(std::string_view value);

// Whether an address text names a loopback (127.0.0.0/8, ::1) or a
// wildcard (0.0.0.0, ::) address.
bool IsLoopbackAddress(std::string_view address);
bool IsWildcardAddress(std::string_view address);

// DNS rebinding: a browser sends the name it resolved, so only names that
// cannot be rebound pass: localhost, the loopback and listen addresses,
// any address literal when listening on a wildcard, the operator's names;
// always with the listen port.
bool HostAllowed(std::string_view hostHeader, const ListenPlace& place);

// A state-changing request's Origin must be this server as the request's
// own Host names it: "http://" and the same host and port.
bool OriginAllowed(std::string_view origin, std::string_view hostHeader);

// "Authorization: Bearer TOKEN" (RFC 6750), the token compared in time
// that does not depend on where it differs.
bool BearerMatches(std::string_view authorization, std::string_view token);

// Percent-decoding (RFC 3986 section 2.1); `plusIsSpace` for form-encoded
// queries. nullopt on a broken escape, an encoded NUL or a raw control
// byte.
std::optional<std::string> PercentDecode(std::string_view text, bool plusIsSpace);

// An origin-form request target ("/path?query") split in two; nullopt for
// any other form (absolute, authority, asterisk) or a path not starting
// with "/".
struct Target {
  std::string_view path, query;
};
std::optional<Target> SplitTarget(std::string_view target);

// The path's segments, each decoded on its own, so "%2F" stays inside one.
std::optional<std::vector<std::string>> PathSegments(std::string_view path);

// "a=1&b=x+y" into pairs, in order; nullopt on a broken escape.
using QueryPairs = std::vector<std::pair<std::string, std::string>>;
std::optional<QueryPairs> ParseQuery(std::string_view query);

// A route's pattern ("/api/lines/{port}/census") against decoded segments:
// literal segments equal, each "{name}" takes one non-empty segment.
using PathParams = std::map<std::string, std::string>;
std::optional<PathParams> MatchPattern(std::string_view pattern,
                                       const std::vector<std::string>& segments);

}  // namespace corvant::serve
