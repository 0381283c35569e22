// The tool's pure parts: addresses, masks, ID lists, the address plan and
// the wall file. Each behaviour is one table of cases.
#include <gtest/gtest.h>

#include <random>

#include "link/frames.h"
#include "support/pty_port.h"
#include "tools/cli/wall_model.h"

namespace corvant::cli {
namespace {

Ipv4 A(const char* text) {
  const auto a = ParseAddress(text, nullptr);
  EXPECT_TRUE(a) << text;
  return a.value_or(0);
}

// Parsing takes four decimal octets of one to three digits, with nothing before, between or after
// them but single dots. Leading zeros do not switch to octal: 010 is 10, while 0001 is refused for
// its four digits.
TEST(Address, DottedQuadsAreTakenExactly) {
  const struct {
    const char* text;
    std::optional<Ipv4> value;
  } cases[] = {
      {"192.168.0.10", 0xC0A8000A},
      {"0.0.0.0", 0},
      {"255.255.255.255", 0xFFFFFFFF},
      {"010.001.000.009", 0x0A010009},  // decimal, as the octet fields read it
      {"", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"1.2.3.4.", std::nullopt},
      {".1.2.3", std::nullopt},
      {"1..2.3", std::nullopt},
      {"256.0.0.1", std::nullopt},
      {"1.2.3.1000", std::nullopt},
      {"0001.2.3.4", std::nullopt},
      {" 1.2.3.4", std::nullopt},
      {"1.2.3.4 ", std::nullopt},
      {"+1.2.3.4", std::nullopt},
      {"1.2.3.-4", std::nullopt},
      {"a.b.c.d", std::nullopt},
      {"1.2.3.4\n", std::nullopt},
      {"99999999999999999999.1.1.1", std::nullopt},
  };
  for (const auto& c : cases) {
    std::string why;
    const auto got = ParseAddress(c.text, &why);
    EXPECT_EQ(got, c.value) << '"' << c.text << '"';
    // A refused text must also produce a reason. The wording is matched in part, so the text
    // around it may change.
    if (!c.value) {
      EXPECT_NE(why.find("is not an IPv4 address"), std::string::npos) << why;
      // The case ending in a line feed matters here: a reason that quoted its input raw would
      // spill onto a second line.
      EXPECT_EQ(why.find('\n'), std::string::npos) << "one line: " << why;
    }
  }
  EXPECT_EQ(AddressText(0xC0A8000A), "192.168.0.10");
}

TEST(Address, MasksMustBeContiguous) {
  const struct {
    const char* mask;
    std::optional<int> prefix;
  } cases[] = {{"255.255.255.0", 24},
               {"255.255.255.255", 32},
               {"0.0.0.0", 0},
               {"128.0.0.0", 1},
               {"255.255.252.0", 22},
               {"255.0.255.0", std::nullopt},
               {"255.255.255.1", std::nullopt},
               {"0.255.255.255", std::nullopt},
               {"255.255.254.128", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(MaskPrefix(A(c.mask)), c.prefix) << c.mask;
}

TEST(Address, NetworkSettingsAreCheckedBeforeWriting) {
  const struct {
    const char *ip, *mask, *gateway;
    const char* refusal;  // part of the reason; null when accepted
  } cases[] = {
      {"192.168.0.10", "255.255.255.0", "192.168.0.1", nullptr},
      {"192.168.0.10", "255.255.255.0", "0.0.0.0", nullptr},  // no gateway
      {"10.1.200.7", "255.255.0.0", "10.1.0.1", nullptr},
      {"192.168.0.10", "255.0.255.0", "192.168.0.1", "not contiguous"},
      {"192.168.0.10", "255.255.255.255", "192.168.0.1", "no room"},
      {"192.168.0.10", "0.0.0.0", "192.168.0.1", "no room"},
      {"192.168.0.0", "255.255.255.0", "192.168.0.1", "network address"},
      {"192.168.0.255", "255.255.255.0", "192.168.0.1", "broadcast address"},
      {"192.168.0.10", "255.255.255.0", "192.168.1.1", "outside the subnet 192.168.0.0/24"},
      {"192.168.0.10", "255.255.255.0", "192.168.0.10", "own IP address"},
      {"192.168.0.10", "255.255.255.0", "192.168.0.255", "not a host address"},
  };
  for (const auto& c : cases) {
    // Both DNS servers are 0, so a refusal can only come from the address, mask or gateway of the
    // case.
    const std::string why = CheckNetwork({A(c.ip), A(c.mask), A(c.gateway), 0, 0});
    if (!c.refusal) {
      EXPECT_EQ(why, "") << c.ip << " " << c.mask << " " << c.gateway;
    } else {
      EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
    }
  }
}

TEST(Address, OctetsGoInTheOrderTheSetFrameCarriesThem) {
  // The five values all differ, so two fields swapped on the way into the frame would change the
  // expected bytes.
  const NetworkSettings s{A("192.168.0.10"), A("255.255.255.0"), A("192.168.0.1"), A("10.0.0.1"),
                          A("10.0.0.2")};
  EXPECT_EQ(
      BuildNetworkSetRequest(1, ToOctets(s)),
      test::Bytes(
          "02 31 17 10 01 C0 A8 00 0A FF FF FF 00 C0 A8 00 01 0A 00 00 01 0A 00 00 02 00 AF 03"));
  // The frame above only proves ToOctets. The way back must be its exact inverse, or settings read
  // from a set would not equal the ones written.
  EXPECT_EQ(FromOctets(ToOctets(s)), s);
}

// IDs run from 1 to 9 and come back in ascending order however they were typed: 7,2,5 gives 2, 5,
// 7. Repeats are refused, not merged, also when they come from an overlap: 1-3,2 names ID 2 twice.
// An empty list is an error too.
TEST(Address, IdLists) {
  using Ids = std::vector<std::uint8_t>;
  const struct {
    const char* text;
    std::optional<Ids> ids;
  } cases[] = {
      {"1-9", Ids{1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"5", Ids{5}},
      {"7,2,5", Ids{2, 5, 7}},
      {"1-3,8-9", Ids{1, 2, 3, 8, 9}},
      {"3-3", Ids{3}},
      {"", std::nullopt},
      {"0", std::nullopt},
      {"10", std::nullopt},
      {"1-10", std::nullopt},
      {"5-3", std::nullopt},
      {"1,,2", std::nullopt},
      {"1,", std::nullopt},
      {"2,2", std::nullopt},
      {"1-3,2", std::nullopt},
      {"-", std::nullopt},
      {"1-2-3", std::nullopt},
      {"x", std::nullopt},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_EQ(ParseIdList(c.text, &why), c.ids) << '"' << c.text << '"';
    if (!c.ids) {
      EXPECT_FALSE(why.empty());
    }
  }
}

// MACs are written in upper case but read in either. Reading is strict otherwise: six pairs of hex
// digits, separated by colons.
TEST(Address, Macs) {
  EXPECT_EQ(MacText({0x02, 0x43, 0x56, 0x00, 0x1A, 0xFF}), "02:43:56:00:1A:FF");
  EXPECT_EQ(ParseMac("02:43:56:00:1a:ff"),
            (std::array<std::uint8_t, 6>{0x02, 0x43, 0x56, 0x00, 0x1A, 0xFF}));
  for (const char* bad : {"", "02:43:56:00:1A", "02:43:56:00:1A:FF:00", "02-43-56-00-1A-FF",
                          "0g:43:56:00:1A:FF", "02:43:56:00:1A:F"})
    EXPECT_FALSE(ParseMac(bad)) << bad;
}

// ------------------------------------------------------------ plan

PlanRequest Request(const char* base, const char* mask, const char* gateway,
                    std::vector<std::uint8_t> ids, const char* dns0 = "8.8.8.8") {
  // The values follow the member order of PlanRequest: base, mask, gateway, both DNS servers, IDs.
  // Only the first DNS server can be chosen, which lets a case place it among the planned
  // addresses.
  return {A(base), A(mask), A(gateway), A(dns0), A("8.8.4.4"), std::move(ids)};
}

// Addresses follow the position in the ID list, not the ID itself: with base .21 and IDs 2, 5, 7,
// ID 5 is second and gets .22.
TEST(Plan, OneAddressPerIdCountedUpFromTheBase) {
  std::string why;
  const auto wall =
      MakePlan(Request("192.168.0.21", "255.255.255.0", "192.168.0.1", {2, 5, 7}), &why);
  // Fatal, as the lines below dereference the plan; the size check after it guards the indexing in
  // the same way.
  ASSERT_TRUE(wall) << why;
  ASSERT_EQ(wall->sets.size(), 3u);
  const char* expected[] = {"192.168.0.21", "192.168.0.22", "192.168.0.23"};
  const std::uint8_t ids[] = {2, 5, 7};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(wall->sets[i].id, ids[i]);
    ASSERT_TRUE(wall->sets[i].network);
    EXPECT_EQ(AddressText(wall->sets[i].network->ip), expected[i]);
    EXPECT_EQ(AddressText(wall->sets[i].network->gateway), "192.168.0.1");
  }
  EXPECT_TRUE(ApplyProblems(*wall).empty()) << "a plan is always applicable";
  // A plan is saved as a wall file, so it has to survive being written and read back unchanged.
  EXPECT_EQ(ParseWall(WallText(*wall), &why), wall) << why;
}

TEST(Plan, BadPlansAreRefusedWithTheReason) {
  const struct {
    PlanRequest request;
    const char* reason;
  } cases[] = {
      {Request("192.168.0.0", "255.255.255.0", "192.168.0.1", {1, 2}), "network address"},
      {Request("192.168.0.250", "255.255.255.0", "192.168.0.1", {1, 2, 3, 4, 5, 6}),
       "ID 6: IP address 192.168.0.255 is the broadcast"},
      {Request("192.168.0.254", "255.255.255.254", "0.0.0.0", {1}), "no room"},
      {Request("192.168.0.10", "255.255.255.0", "192.168.1.1", {1}), "outside the subnet"},
      {Request("192.168.0.10", "255.255.255.0", "192.168.0.11", {1, 2, 3}),
       "ID 2: gateway 192.168.0.11 is the set's own"},
      {Request("192.168.0.10", "255.255.255.0", "192.168.0.1", {1, 2}, "192.168.0.11"),
       "ID 2: 192.168.0.11 is the DNS server 0"},
      {Request("192.168.0.10", "255.0.255.0", "192.168.0.1", {1}), "not contiguous"},
      {Request("255.255.255.254", "128.0.0.0", "0.0.0.0", {1, 2, 3}), "ID 2"},
      {Request("192.168.0.10", "255.255.255.0", "192.168.0.1", {}), "no IDs"},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_FALSE(MakePlan(c.request, &why)) << c.reason;
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
  }
}

// ------------------------------------------------------------ wall file

Wall FullWall() {
  // The two sets differ on purpose: the first has each part filled in, the second has no MAC, no
  // network and only two boards, so absent parts must survive a round trip as absent.
  Wall w;
  w.taken = "2024-05-01T10:00:00+0200";
  w.note = "lobby wall";
  SetRecord a;
  a.id = 2;
  a.version = "1.05ABCDEF";
  a.mac = std::array<std::uint8_t, 6>{0x02, 0x43, 0x56, 0x00, 0x02, 0x01};
  a.network = NetworkSettings{A("192.168.0.21"), A("255.255.255.0"), A("192.168.0.1"), A("8.8.8.8"),
                              A("8.8.4.4")};
  // Level is board number less one, which stays within what can be applied: board 4 gets 3, the
  // top de-emphasis level, and board 8 gets 7, the top equalization level.
  for (std::uint8_t b = 1; b <= 8; ++b) a.boards.push_back({b, static_cast<std::uint8_t>(b - 1)});
  SetRecord b;
  b.id = 7;
  // The quote, backslash and line feed need escaping in JSON, so this text also tests the writer's
  // escaping.
  b.version = "v\xC3\xA9\"\\\n";  // text the module sent in Latin-1, kept as UTF-8
  b.boards = {{3, 2}, {6, 7}};
  w.sets = {a, b};
  return w;
}

TEST(WallFile, WhatIsWrittenReadsBackTheSame) {
  const Wall w = FullWall();
  std::string why;
  const auto back = ParseWall(WallText(w), &why);
  ASSERT_TRUE(back) << why << "\n" << WallText(w);
  EXPECT_EQ(*back, w);
  // Reading and applying have separate rules: a wall without sets parses, but ApplyProblems
  // reports that it lists no sets.
  EXPECT_TRUE(ParseWall(WallText(Wall{}), &why)) << "an empty wall is still a wall file: " << why;
}

TEST(WallFile, SetsAndBoardsComeOutInOrderWhateverTheFileOrder) {
  std::string why;
  const auto w = ParseWall(R"({"format": "corvant-wall/1", "sets": [
      {"id": 9, "boards": [{"board": 8, "eq": 1}, {"board": 1, "de": 2}]},
      {"id": 3}]})",
                           &why);
  ASSERT_TRUE(w) << why;
  ASSERT_EQ(w->sets.size(), 2u);
  EXPECT_EQ(w->sets[0].id, 3);
  // A level given as "de" or as "eq" ends up in the same field of BoardLevel; the board number
  // tells which kind it is.
  EXPECT_EQ(w->sets[1].boards, (std::vector<BoardLevel>{{1, 2}, {8, 1}}));
}

TEST(WallFile, BadFilesAreRefusedWithAClearReason) {
  // The outer object is left open here, so each case that uses this prefix adds its list and the
  // closing brace.
  const std::string head = R"({"format": "corvant-wall/1", "sets": )";
  // Some rows pin down an order or a limit. The oversized text is all spaces, so the size must be
  // checked before blankness, or it would be called empty. The ID 18446744073709551615 is the
  // largest 64-bit value and must meet the range check without wrapping. Level 256 is refused here
  // because it does not fit a byte; a level such as 8 parses and is left to ApplyProblems.
  const struct {
    std::string text;
    const char* reason;
  } cases[] = {
      {"", "the file is empty"},
      {" \n\t", "the file is empty"},
      {"{", "not valid JSON"},
      {"[]", "a wall file is a JSON object"},
      {"{}", "not a wall file"},
      {R"({"format": "corvant-wall/2", "sets": []})", "not a wall file"},
      {R"({"format": "corvant-wall/1"})", "\"sets\" is missing"},
      {R"({"format": "corvant-wall/1", "sets": [], "colour": 1})", "unknown member \"colour\""},
      {head + "{}}", "sets: expected a list"},
      {head + "[1]}", "sets[0]: expected an object"},
      {head + "[{}]}", "sets[0]: \"id\" is missing"},
      {head + R"([{"id": 0}]})", "sets[0].id: must be 1 to 9"},
      {head + R"([{"id": 10}]})", "must be 1 to 9"},
      {head + R"([{"id": 2.5}]})", "expected a whole number"},
      {head + R"([{"id": "2"}]})", "expected a whole number"},
      {head + R"([{"id": 18446744073709551615}]})", "must be 1 to 9"},
      {head + R"([{"id": -3}]})", "must be 1 to 9"},
      {head + R"([{"id": 2}, {"id": 2}]})", "ID 2 is listed twice"},
      {head + R"([{"id": 2, "gatway": "1.2.3.4"}]})", "sets[0] (ID 2): unknown member \"gatway\""},
      {head + R"([{"id": 2, "mac": "02:43"}]})", "is not a MAC address"},
      {head + R"([{"id": 2, "version": 5}]})", "version: expected a text"},
      {head + R"([{"id": 2, "network": {"ip": "1.2.3.4"}}]})", "\"mask\" is missing"},
      {head +
           R"([{"id": 2, "network": {"ip": "1.2.3", "mask": "255.255.255.0", "gateway": "0.0.0.0", "dns0": "0.0.0.0", "dns1": "0.0.0.0"}}]})",
       "network.ip: \"1.2.3\" is not an IPv4 address"},
      {head + R"([{"id": 2, "boards": {"1": 0}}]})", "boards: expected a list"},
      {head + R"([{"id": 2, "boards": [{"board": 9, "eq": 0}]}]})", "board: must be 1 to 8"},
      {head + R"([{"id": 2, "boards": [{"board": 2, "eq": 1}]}]})",
       "a QI board has no equalization level"},
      {head + R"([{"id": 2, "boards": [{"board": 6, "de": 1}]}]})",
       "an IF board has no de-emphasis level"},
      {head + R"([{"id": 2, "boards": [{"board": 6}]}]})", "\"eq\" is missing"},
      {head + R"([{"id": 2, "boards": [{"board": 6, "eq": 256}]}]})", "must be 0 to 255"},
      {head + R"([{"id": 2, "boards": [{"board": 6, "eq": 1}, {"board": 6, "eq": 2}]}]})",
       "board 6 is listed twice"},
      {"{\"format\": \"corvant-wall/1\", \"note\": \"\xFF\", \"sets\": []}", "not valid JSON"},
      {std::string(kMaxWallFileBytes + 1, ' '), "too large"},
  };
  for (const auto& c : cases) {
    std::string why;
    // The text is cut to 200 characters so that a failure on the oversized case does not flood the
    // log.
    EXPECT_FALSE(ParseWall(c.text, &why)) << c.text.substr(0, 200);
    EXPECT_NE(why.find(c.reason), std::string::npos) << "wanted: " << c.reason << "\ngot: " << why;
    EXPECT_EQ(why.find('\n'), std::string::npos) << why;
  }
}

TEST(WallFile, NoTextMakesTheParserFallOver) {
  // Truncations and byte flips of a good file, and pathological nesting:
  // each either parses or is refused with a reason, and what parses writes
  // back to text that parses to the same wall.
  const std::string good = WallText(FullWall());
  std::vector<std::string> texts = {std::string(100000, '['), std::string(100000, '{'),
                                    "[" + std::string(50000, '1') + "]",
                                    "\"" + std::string(3, '\0') + "\""};
  // Cuts at every seventh byte, starting with the empty text, reach the middle of names, numbers
  // and strings without trying each length.
  for (std::size_t n = 0; n < good.size(); n += 7) texts.push_back(good.substr(0, n));
  // A fixed seed with this generator gives the same sequence on every platform, so a failing text
  // can be produced again. Taking remainders keeps that true, where the library's distributions
  // may differ between implementations.
  std::mt19937 random(20240501);
  for (int i = 0; i < 3000; ++i) {
    // Each round starts from a fresh copy, so a text carries at most one changed byte. Odd rounds
    // that hit something other than a digit add the text unchanged.
    std::string t = good;
    const std::size_t at = random() % t.size();
    // Any byte anywhere, or a digit for a digit, which mostly still parses.
    if (i % 2 == 0)
      t[at] = static_cast<char>(random() % 256);
    else if (t[at] >= '0' && t[at] <= '9')
      t[at] = static_cast<char>('0' + random() % 10);
    texts.push_back(t);
  }
  int parsed = 0;
  for (const std::string& t : texts) {
    std::string why;
    const auto w = ParseWall(t, &why);
    if (!w) {
      EXPECT_FALSE(why.empty());
      continue;
    }
    ++parsed;
    // Walls are compared, not texts: a changed byte may alter spacing that the writer does not
    // reproduce, while the content must still match.
    EXPECT_EQ(ParseWall(WallText(*w), &why), w) << why;
  }
  EXPECT_GT(parsed, 0) << "some flips land in harmless places";
}

TEST(WallFile, WhatKeepsAWallFromBeingApplied) {
  // Builds a wall from the text of its list of sets. If that does not parse, the failure is
  // recorded and an empty wall goes on to the caller.
  const auto wallOf = [](const std::string& sets) {
    std::string why;
    auto w = ParseWall(R"({"format": "corvant-wall/1", "sets": )" + sets + "}", &why);
    EXPECT_TRUE(w) << why;
    return w.value_or(Wall{});
  };
  // The tail of a network object, without "ip" and without its closing brace, so that each case
  // puts its own address in front and closes the object itself.
  const std::string net =
      R"("mask": "255.255.255.0", "gateway": "192.168.0.1", "dns0": "0.0.0.0", "dns1": "0.0.0.0")";
  const struct {
    std::string sets;
    const char* problem;  // null: none
  } cases[] = {
      {R"([{"id": 1, "network": {"ip": "192.168.0.11", )" + net +
           R"(}, "boards": [{"board": 4, "de": 3}, {"board": 5, "eq": 7}]}])",
       nullptr},
      {"[]", "lists no sets"},
      {R"([{"id": 1, "version": "x"}])", "ID 1: nothing to write"},
      {R"([{"id": 1, "boards": [{"board": 4, "de": 4}]}])",
       "ID 1: board 4 is a QI board: de-emphasis level 4 is outside 0-3"},
      {R"([{"id": 1, "boards": [{"board": 5, "eq": 8}]}])",
       "board 5 is an IF board: equalization level 8 is outside 0-7"},
      {R"([{"id": 1, "network": {"ip": "192.168.0.255", )" + net + "}}]", "broadcast address"},
      {R"([{"id": 1, "network": {"ip": "10.0.0.5", )" + net + "}}]", "outside the subnet"},
      {R"([{"id": 1, "network": {"ip": "192.168.0.11", )" + net +
           R"(}}, {"id": 4, "network": {"ip": "192.168.0.11", )" + net + "}}]",
       "ID 4: IP address 192.168.0.11 is also ID 1's"},
  };
  // These files all parse; it is their content that cannot be written to the sets. An address used
  // twice is reported once, against the later set: ID 4, naming ID 1.
  for (const auto& c : cases) {
    const auto problems = ApplyProblems(wallOf(c.sets));
    if (!c.problem) {
      // The message after << is only evaluated when the check fails, so front() is not called on
      // an empty list.
      EXPECT_TRUE(problems.empty()) << problems.front();
      continue;
    }
    // Exactly one problem is expected, so a single mistake must not be reported twice or set off
    // further complaints. Being fatal, it also protects the index below.
    ASSERT_EQ(problems.size(), 1u) << c.sets;
    EXPECT_NE(problems[0].find(c.problem), std::string::npos) << problems[0];
  }
}

}  // namespace
}  // namespace corvant::cli
