// The request rules as pure functions, one table each: the edges the HTTP
// suites do not reach one by one.
#include <gtest/gtest.h>

#include "tools/serve/http_rules.h"

namespace corvant::serve {
namespace {

// Each row pairs a Host header with the place the server listens on. The port must be the
// listening one, and a missing port means 80, so a bare "localhost" fails. Port 65616 guards
// against wrapping: cut to 16 bits it would be 8080 and pass.
TEST(ServeRules, HostNamesThisServerOnly) {
  const ListenPlace loopback{"127.0.0.1", 8080, {}};
  // The third member lists extra host names; the rows show them matched whatever their case.
  const ListenPlace wildcard{"0.0.0.0", 8080, {"wall-pc.site.lan"}};
  const ListenPlace site{"10.1.0.5", 8080, {}};
  const struct {
    const char* host;
    // A reference, so the three places above must outlive the table.
    const ListenPlace& place;
    bool allowed;
  } cases[] = {
      {"localhost:8080", loopback, true},
      {"127.0.0.1:8080", loopback, true},
      {"[::1]:8080", loopback, true},
      {"[0:0::1]:8080", loopback, true},  // one address, any spelling
      {"127.0.0.2:8080", loopback, false},
      {"localhost", loopback, false},      // port 80
      {"localhost:", loopback, false},
      {"localhost:08080", loopback, true},
      {"localhost:65616", loopback, false},  // 8080 + 65536
      {"localhost:8080:8080", loopback, false},
      {"[::1", loopback, false},
      {"[127.0.0.1]:8080", loopback, false},
      {"evil.example:8080", loopback, false},
      {"user@localhost:8080", loopback, false},
      {"10.1.0.5:8080", site, true},
      {"10.1.0.6:8080", site, false},
      {"10.1.0.6:8080", wildcard, true},  // any address literal: not a name to rebind
      {"[fe80::1]:8080", wildcard, true},
      {"WALL-PC.site.lan:8080", wildcard, true},
      {"other.site.lan:8080", wildcard, false},
  };
  for (const auto& c : cases) EXPECT_EQ(HostAllowed(c.host, c.place), c.allowed) << c.host;
}

// The origin is held against the request's Host, not against a listening place. Scheme and host
// ignore case, IPv6 spellings of one address are equal, and a missing port counts as 80. A
// trailing slash is refused.
TEST(ServeRules, OriginIsTheRequestsOwnHost) {
  const struct {
    const char* origin;
    const char* host;
    bool allowed;
  } cases[] = {
      {"http://127.0.0.1:8080", "127.0.0.1:8080", true},
      {"HTTP://LOCALHOST:8080", "localhost:8080", true},
      {"http://[::1]:8080", "[0::1]:8080", true},
      {"http://localhost", "localhost:80", true},
      {"http://127.0.0.1:8080/", "127.0.0.1:8080", false},
      {"http://127.0.0.1:8081", "127.0.0.1:8080", false},
      {"https://127.0.0.1:8080", "127.0.0.1:8080", false},
      {"null", "127.0.0.1:8080", false},
      {"http://", "127.0.0.1:8080", false},
  };
  for (const auto& c : cases) EXPECT_EQ(OriginAllowed(c.origin, c.host), c.allowed) << c.origin;
}

// Splitting comes before decoding: "a%2Fb" stays one segment and yields "a/b", while "a/b" makes
// two and does not match.
TEST(ServeRules, PatternsMatchDecodedSegments) {
  const struct {
    const char* pattern;
    const char* path;
    // nullopt means no match; empty params mean a match on a pattern without placeholders.
    std::optional<PathParams> params;
  } cases[] = {
      {"/api/health", "/api/health", PathParams{}},
      {"/api/health", "/api/health/", std::nullopt},
      {"/api/lines/{port}/census", "/api/lines/COM1/census", PathParams{{"port", "COM1"}}},
      {"/api/lines/{port}/census", "/api/lines/a%2Fb/census", PathParams{{"port", "a/b"}}},
      {"/api/lines/{port}/census", "/api/lines/a/b/census", std::nullopt},
      {"/api/lines/{port}/census", "/api/lines//census", std::nullopt},
      {"/api/lines/{port}", "/api/lines/caf%C3%A9", PathParams{{"port", "caf\xC3\xA9"}}},
      {"/api/lines/{port}", "/api/lines/a+b", PathParams{{"port", "a+b"}}},  // '+' is a space only in a query
      {"/{a}/{b}", "/x/y", PathParams{{"a", "x"}, {"b", "y"}}},
      {"/", "/", PathParams{}},
  };
  for (const auto& c : cases) {
    const auto segments = PathSegments(c.path);
    // Must be an ASSERT, since the next line dereferences the result.
    ASSERT_TRUE(segments.has_value()) << c.path;
    EXPECT_EQ(MatchPattern(c.pattern, *segments), c.params) << c.pattern << " " << c.path;
  }
  using namespace std::string_literals;
  // The s suffix keeps the length of "/a\0b"; as a C string it would end at the zero byte and be
  // tested as the valid path "/a".
  for (const std::string& broken :
       {"/a%"s, "/a%2"s, "/a%zz"s, "/a%00"s, "/a\tb"s, "/a\0b"s, "api/health"s, ""s})
    EXPECT_FALSE(PathSegments(broken).has_value()) << broken;
}

TEST(ServeRules, QueriesDecodeInOrder) {
  // Pairs are split before decoding, so %26 gives "&" as a value instead of a new pair. Repeated
  // keys stay, in order, and the empty pieces around "&&" are dropped.
  EXPECT_EQ(ParseQuery("a=1&b=x+y&a=%26&flag&=v&&"),
            (QueryPairs{{"a", "1"}, {"b", "x y"}, {"a", "&"}, {"flag", ""}, {"", "v"}}));
  // An empty query is a success with no pairs, unlike the bad escape below, which gives no value.
  EXPECT_EQ(ParseQuery(""), QueryPairs{});
  EXPECT_FALSE(ParseQuery("a=%G1").has_value());
}

// The scheme ignores case and spaces around the token are dropped, but the token must match in
// full: neither a prefix nor a longer text passes. An empty token matches nothing, not even an
// empty credential.
TEST(ServeRules, BearerTokenMatchesExactly) {
  const struct {
    const char* header;
    const char* token;
    bool ok;
  } cases[] = {
      {"Bearer abc", "abc", true},   {"bearer   abc  ", "abc", true}, {"Bearer abd", "abc", false},
      {"Bearer ab", "abc", false},   {"Bearer abcd", "abc", false},   {"Basic abc", "abc", false},
      {"Bearerabc", "abc", false},   {"Bearer ", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(BearerMatches(c.header, c.token), c.ok) << c.header;
}

}  // namespace
}  // namespace corvant::serve
