// The site file: several lines, each a port and the wall its chain holds.
#include <gtest/gtest.h>

#include "tools/cli/wall_model.h"

namespace corvant::cli {
namespace {

// The parse result is dereferenced unchecked, so pass only literals that are valid addresses.
Ipv4 Ip(const char* text) { return *ParseAddress(text, nullptr); }

// Everything but the ID and the IP address is fixed, so two records differ only in those two, and
// any clash SiteProblems reports comes from them.
SetRecord Planned(std::uint8_t id, const char* ip) {
  SetRecord s;
  s.id = id;
  NetworkSettings n;
  n.ip = Ip(ip);
  n.mask = Ip("255.255.255.0");
  n.gateway = Ip("10.1.0.1");
  n.dns0 = Ip("10.1.0.2");
  n.dns1 = Ip("10.1.0.3");
  s.network = n;
  s.boards = {{1, 2}, {5, 3}};
  return s;
}

// ID 1 stands on both lines and is no problem, since an ID has to be unique only within one port's
// chain; the three addresses differ, so SiteProblems stays empty.
TEST(SiteFile, RoundTripsAndReadsAWallFileAsOneLine) {
  Site site;
  site.taken = "2026-12-15T10:00:00+0000";
  site.note = "lobby and hall";
  site.lines = {{"COM1", {Planned(1, "10.1.0.11"), Planned(2, "10.1.0.12")}},
                {"rfc2217://[::1]:4001", {Planned(1, "10.1.0.13")}}};
  std::string why;
  const auto back = ParseSite(SiteText(site), &why);
  ASSERT_TRUE(back) << why << "\n" << SiteText(site);
  EXPECT_EQ(*back, site);
  EXPECT_FALSE(back->fromWallFile);
  EXPECT_TRUE(SiteProblems(site).empty());

  // A wall file names no port, so its single line comes back with an empty one, and fromWallFile
  // is what tells the two formats apart.
  Wall wall;
  wall.sets = {Planned(3, "10.1.0.14")};
  const auto one = ParseSite(WallText(wall), &why);
  ASSERT_TRUE(one) << why;
  EXPECT_TRUE(one->fromWallFile);
  ASSERT_EQ(one->lines.size(), 1u);
  EXPECT_EQ(one->lines[0].port, "");
  EXPECT_EQ(one->lines[0].sets, wall.sets);
}

TEST(SiteFile, RefusesWhatWouldWriteTheWrongPlace) {
  const struct {
    const char* text;
    const char* reason;
  } cases[] = {
      {R"({"format": "corvant-site/1", "lines": [{"port": "COM1", "sets": []},
           {"port": "COM1", "sets": []}]})",
       "port COM1 is listed twice"},
      {R"({"format": "corvant-site/1", "lines": [{"port": "COM1", "sets": [], "port": "COM2"}]})",
       "given twice"},
      {R"({"format": "corvant-site/1", "lines": [{"sets": []}]})", "\"port\" is missing"},
      {R"({"format": "corvant-site/2", "lines": []})", "corvant-site/1"},
      {R"({"format": "corvant-site/1", "lines": [{"port": "COM1", "sets": [{"id": 1}, {"id": 1}]}]})",
       "ID 1 is listed twice"},
  };
  // The reason is matched as a part of the message, so the wording around it may change.
  for (const auto& c : cases) {
    std::string why;
    EXPECT_FALSE(ParseSite(c.text, &why)) << c.text;
    EXPECT_NE(why.find(c.reason), std::string::npos) << "wanted: " << c.reason << "\ngot: " << why;
  }
  // Both lines parse as a site, but one address on two ports is a conflict. It is reported once,
  // at the later set, with the earlier one named.
  Site site;
  site.lines = {{"COM1", {Planned(1, "10.1.0.11")}}, {"COM2", {Planned(1, "10.1.0.11")}}};
  const auto problems = SiteProblems(site);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("COM2 ID 1: IP address 10.1.0.11 is also COM1 ID 1's"),
            std::string::npos)
      << problems[0];
}

}  // namespace
}  // namespace corvant::cli
