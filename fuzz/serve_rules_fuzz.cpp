// Any text a client can put in the Host, Origin and Authorization fields and
// in the request target of `corvant serve`, and any route pattern: read or
// refused, never crashed on, and what is read writes back to the same.
// The input is four lines: host, origin, target, pattern.
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/playback_line.h"
#include "tools/serve/http_rules.h"

using namespace corvant::serve;

namespace {

// Percent-encodes each byte other than ASCII letters, digits and - . _ ~, so a slash becomes %2F
// and a space %20.
std::string Encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // Unsigned first: where char is signed, a byte above 0x7F is negative, and b >> 4 would index
    // before the start of kHex.
    const auto b = static_cast<unsigned char>(c);
    const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                       b == '-' || b == '.' || b == '_' || b == '~';
    if (plain) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return out;
}

// Gives four entries for any input, because the caller indexes 0 to 3 without a test. Absent lines
// come out empty, and the fourth keeps any further line breaks.
std::vector<std::string_view> Lines(std::string_view s) {
  std::vector<std::string_view> lines;
  for (int i = 0; i < 3; ++i) {
    const auto at = s.find('\n');
    lines.push_back(s.substr(0, at));
    s = at == std::string_view::npos ? std::string_view() : s.substr(at + 1);
  }
  lines.push_back(s);
  return lines;
}

// Holds the host, origin and token rules against each other, so no second parser is needed to know
// the right answer.
void CheckHost(std::string_view host, std::string_view origin) {
  for (const char* address : {"127.0.0.1", "::1", "0.0.0.0", "10.1.0.5"}) {
    // The port given here is the one an allowed Host must parse to below.
    const ListenPlace place{address, 8080, {"wall-pc"}};
    if (HostAllowed(host, place)) {
      const auto parsed = ParseHost(host);
      FUZZ_CHECK(parsed.has_value(), "an allowed Host reads");
      FUZZ_CHECK(parsed->port == 8080, "with the listen port");
    }
  }
  if (const auto parsed = ParseHost(host)) {
    FUZZ_CHECK(!parsed->host.empty(), "a host has a name");
    FUZZ_CHECK(OriginAllowed("http://" + std::string(host), host), "a host is its own origin");
    FUZZ_CHECK(!OriginAllowed("https://" + std::string(host), host), "over http only");
  }
  if (OriginAllowed(origin, host)) FUZZ_CHECK(ParseHost(host).has_value(), "the origin's host reads");
  const std::string token(host);
  // Only a token with no space at either end has to match itself. The empty token is left out
  // because it must match nothing.
  if (!token.empty() && token.front() != ' ' && token.back() != ' ')
    FUZZ_CHECK(BearerMatches("Bearer " + token, token), "a token matches itself");
  // The origin line serves here as an arbitrary Authorization value.
  FUZZ_CHECK(!BearerMatches(origin, ""), "no empty token matches");
}

void CheckTarget(std::string_view target, std::string_view pattern) {
  const auto split = SplitTarget(target);
  // Refusing a target is a valid outcome, so there is nothing more to check.
  if (!split) return;
  FUZZ_CHECK(!split->path.empty() && split->path.front() == '/', "a path starts with /");
  FUZZ_CHECK(split->path.find('?') == std::string_view::npos, "and holds no query");
  if (const auto segments = PathSegments(split->path)) {
    std::string again;
    // Each segment is encoded by itself, so the slashes added here are the only ones in the
    // rebuilt path and a slash inside a segment cannot split it.
    for (const auto& s : *segments) again += "/" + Encode(s);
    FUZZ_CHECK(PathSegments(again) == segments, "decoded segments encode back");
    if (const auto params = MatchPattern(pattern, *segments))
      for (const auto& [name, value] : *params) FUZZ_CHECK(!value.empty(), "a parameter is never empty");
  }
  if (const auto query = ParseQuery(split->query)) {
    std::string again;
    // An & or = inside a key or value goes out as %26 or %3D, so only the ones added here
    // separate.
    for (const auto& [k, v] : *query) again += (again.empty() ? "" : "&") + Encode(k) + "=" + Encode(v);
    FUZZ_CHECK(ParseQuery(again) == query, "a decoded query encodes back");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto lines = Lines(std::string_view(reinterpret_cast<const char*>(data), size));
  CheckHost(lines[0], lines[1]);
  CheckTarget(lines[2], lines[3]);
  return 0;
}
