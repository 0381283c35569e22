// One port, however it is spelled: the identity every key, lookup and
// comparison of ports goes by, and what it mends in site files, --port,
// plan --site, the report's lines and the site's duplicate checks.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "cli_fixture.h"
#include "support/pty_port.h"
#include "tools/cli/wall_model.h"

namespace corvant::cli::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Spellings of one port share a key; spellings of two ports do not; names
// no port has are refused with the reason.
TEST(PortName, SpellingsOfOnePortShareOneKey) {
  const std::vector<std::vector<std::string>> same = {
      {"COM1", "com1", "COM01", "COM001", "Com1"},
      {"COM10", "com010"},
      {"rfc2217://Server.Example:4001", "rfc2217://server.example:04001",
       "rfc2217://SERVER.example:4001/", "RFC2217://server.example:4001",
       "Rfc2217://server.example:0000004001"},
      {"socket://[::1]:7000", "socket://[::1]:07000", "socket://[0:0::1]:7000",
       "SOCKET://[0:0:0:0:0:0:0:0001]:7000"},
      {"socket://[2001:db8::1:0:0:1]:7000", "socket://[2001:DB8:0:0:1::1]:7000",
       "socket://[2001:0db8:0000:0000:0001:0000:0000:0001]:7000"},
      // An IPv4 address in every form the resolver reads as that address,
      // and written as IPv6: where the connection goes.
      {"socket://127.0.0.1:7000", "socket://127.1:7000", "socket://127.000.000.001:7000",
       "socket://0x7f.0.0.1:7000", "socket://2130706433:7000", "socket://[::ffff:127.0.0.1]:7000"},
      {"/dev/ttyUSB0", "/dev//ttyUSB0", "/dev/./ttyUSB0"},
      // TLS and its checks say how a server's port is reached, not which
      // one it is: over TLS or not, with any options, it is one line.
      {"rfc2217+tls://10.1.1.9:4001", "rfc2217://10.1.1.9:4001", "RFC2217+TLS://10.1.1.9:04001/",
       "rfc2217+tls://10.1.1.9:4001?ca=/etc/ca.pem", "rfc2217+tls://10.1.1.9:4001?insecure",
       "rfc2217+tls://[::ffff:10.1.1.9]:4001?pin=sha256:"
       "ab12cd34ef56ab12cd34ef56ab12cd34ef56ab12cd34ef56ab12cd34ef56ab12&cert=/c.pem"},
  };
  std::vector<std::string> keys;
  for (const auto& group : same) {
    std::string why;
    const auto first = SpelledPort(group[0], &why);
    ASSERT_TRUE(first) << group[0] << ": " << why;
    for (const std::string& spelling : group) {
      const auto p = SpelledPort(spelling, &why);
      ASSERT_TRUE(p) << spelling << ": " << why;
      EXPECT_EQ(p->key, first->key) << spelling;
    }
    keys.push_back(first->key);
  }
  // COM1 is not COM10; an RFC 2217 port is not a raw socket on the same host.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
  EXPECT_NE(SpelledPort("rfc2217://h:1", nullptr)->key, SpelledPort("socket://h:1", nullptr)->key);
  // A name is not looked up: it may reach another address than it seems to.
  for (const char* name : {"socket://localhost:7000", "socket://localhost.:7000"})
    EXPECT_NE(SpelledPort(name, nullptr)->key, SpelledPort("socket://127.0.0.1:7000", nullptr)->key)
        << name;
  EXPECT_EQ(SpelledPort("socket://127.1:7000", nullptr)->shown, "socket://127.0.0.1:7000");
  EXPECT_EQ(SpelledPort("com01", nullptr)->shown, "COM1");
  // What a site file keeps opens the same way: the options stay, in one form.
  EXPECT_EQ(SpelledPort("RFC2217+TLS://127.1:04001?insecure&cert=/c%20d.pem", nullptr)->shown,
            "rfc2217+tls://127.0.0.1:4001?cert=/c%20d.pem&insecure");
  EXPECT_NE(SpelledPort("socket+tls://h:1", nullptr)->key, SpelledPort("rfc2217+tls://h:1", nullptr)->key);

  const std::vector<std::pair<std::string, std::string>> refused = {
      {"COM 1", "give a port name like COM3"},
      {"COM0", "COM1 to COM60"},
      {"COM61", "COM1 to COM60"},
      {"", "empty"},
      {"COM1\n", "control characters"},
      {"\x1b[2JCOM1", "control characters"},
      {"tcp://host:4001", "unknown scheme tcp://"},
      {"rfc2217://user:pw@host:4001", "user name"},
      {"rfc2217://host", "no port"},
      {"socket://host:065536", "1 to 65535"},
      {"rfc2217+tls://host:4001?capath=/etc", "unknown TLS option"},
      {"rfc2217://host:4001?ca=/etc/ca.pem", "TLS options on a plain port"},
      {"tls://host:4001", "unknown scheme tls://"},
  };
  for (const auto& [text, reason] : refused) {
    std::string why;
    EXPECT_FALSE(SpelledPort(text, &why)) << text;
    EXPECT_TRUE(Has(why, reason)) << ShownText(text) << ": " << why;
    EXPECT_FALSE(HasControl(why)) << "the reason is printed: " << ShownText(why);
  }
}

// A device path goes by the file it resolves to, and by its COM name where
// the map gives it one.
TEST(PortName, ADevicePathIsTheFileItResolvesTo) {
  corvant::test::PtyPort pty(1);
  const std::string device = pty.SlavePath();
  TempDir dir;
  const std::string link = dir.File("adapter");
  ASSERT_EQ(symlink(device.c_str(), link.c_str()), 0);
  // Further map names for the device, by its path or by a link to it, are
  // that one port too: the first name the map gives it.
  corvant::test::ScopedDeviceMap map("COM4 " + device + "\nCOM5 " + device + "\nCOM6 " + link +
                                     "\n");
  for (const std::string& spelling : {device, link, std::string("COM4"), std::string("com04"),
                                      std::string("COM5"), std::string("COM6")}) {
    std::string why;
    const auto p = ResolvedPort(spelling, &why);
    ASSERT_TRUE(p) << why;
    EXPECT_EQ(p->key, "COM4") << spelling;
  }
  const Outcome r = RunTool({"--port", "COM4", "--port", "COM6", "scan", "--ids", "1"});
  EXPECT_EQ(r.code, kExitUsage) << r.err;
  EXPECT_TRUE(Has(r.err, "--port COM6 is the port given before as COM4")) << r.err;
  // Every port of the map: the device is worked once, never found busy by itself.
  const Outcome all = RunTool({"--all-ports", "scan", "--ids", "1", "--json"});
  EXPECT_EQ(all.Json().value("port", ""), "COM4") << "one line, COM4's" << all.out;
  EXPECT_FALSE(Has(all.out + all.err, "busy")) << all.out << all.err;
}

// A network port the map names twice, in two spellings of its URL, is one
// port, known by its first name; its URL in any spelling goes by that name.
TEST(PortName, TwoMapNamesForOneNetworkPortAreOnePort) {
  corvant::test::ScopedDeviceMap map(
      "COM7 socket://127.0.0.1:7000\nCOM8 socket://127.1:07000\nCOM9 socket://127.0.0.1:7001\n");
  for (const std::string spelling :
       {"COM7", "COM8", "socket://[::ffff:127.0.0.1]:7000", "SOCKET://127.000.000.001:7000"}) {
    std::string why;
    const auto p = ResolvedPort(spelling, &why);
    ASSERT_TRUE(p) << why;
    EXPECT_EQ(p->key, "COM7") << spelling;
  }
  EXPECT_EQ(ResolvedPort("COM9", nullptr)->key, "COM9");
  // The same server's port over TLS is that line too, but it keeps its
  // own URL: the map's name would open it in the clear.
  const auto tls = ResolvedPort("socket+tls://127.0.0.1:7000?ca=/etc/ca.pem", nullptr);
  ASSERT_TRUE(tls);
  EXPECT_EQ(tls->key, "COM7");
  EXPECT_EQ(tls->shown, "socket+tls://127.0.0.1:7000?ca=/etc/ca.pem");
  const Outcome r = RunTool({"--port", "COM7", "--port", "COM8", "scan", "--ids", "1"});
  EXPECT_EQ(r.code, kExitUsage) << r.err;
  EXPECT_TRUE(Has(r.err, "--port COM8 is the port given before as COM7")) << r.err;
  const Outcome twice = RunTool({"--port", "COM7", "--port", "socket+tls://127.1:7000?insecure",
                                 "scan", "--ids", "1"});
  EXPECT_EQ(twice.code, kExitUsage) << twice.err;
  EXPECT_TRUE(Has(twice.err, "is the port given before as COM7")) << twice.err;
}

// The site file and the tool over several lines: one port spelled two ways
// is one line, a prefix of a port name is another port.
class PortsOnSites : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string map;
    for (int com : {1, 10}) {
      sim::Options o;
      o.sets = sim::MakeChain({1});
      o.sets[0].mac[3] = static_cast<std::uint8_t>(com);
      sims_.push_back(std::make_unique<sim::Simulator>(o));
      ASSERT_TRUE(sims_.back()->Start());
      map += "COM" + std::to_string(com) + " " + sims_.back()->SlavePath() + "\n";
    }
    map_ = std::make_unique<corvant::test::ScopedDeviceMap>(map);
  }
  std::string Site(const std::string& lines) {
    const std::string file = dir_.File("site.json");
    std::ofstream(file) << R"({"format": "corvant-site/1", "lines": [)" << lines << "]}";
    return file;
  }
  static std::string Line(const std::string& port, const char* ip) {
    return R"({"port": ")" + port + R"(", "sets": [{"id": 1, "network": {"ip": ")" + ip +
           R"(", "mask": "255.255.255.0", "gateway": "10.9.0.1", "dns0": "8.8.8.8", "dns1": "8.8.4.4"}}]})";
  }
  bool Untouched() {
    for (auto& s : sims_)
      if (!s->Requests().empty()) return false;
    return true;
  }

  std::vector<std::unique_ptr<sim::Simulator>> sims_;
  std::unique_ptr<corvant::test::ScopedDeviceMap> map_;
  TempDir dir_;
};

TEST_F(PortsOnSites, SiteFilesAreCheckedWholeBeforeAnyLineStarts) {
  const struct {
    const char* what;
    std::string lines;
    const char* reason;
  } cases[] = {
      {"COM10 and COM1 share an address", Line("COM10", "10.9.0.11") + "," + Line("COM1", "10.9.0.11"),
       "is also COM10 ID 1's"},
      {"COM1 and COM10 share an address", Line("COM1", "10.9.0.11") + "," + Line("COM10", "10.9.0.11"),
       "is also COM1 ID 1's"},
      {"one port spelled two ways", Line("COM1", "10.9.0.11") + "," + Line("com01", "10.9.0.12"),
       "listed twice"},
      {"a path and its COM name", Line("COM1", "10.9.0.11") + "," + Line(sims_[0]->SlavePath(), "10.9.0.12"),
       "are one port"},
      {"an unusable port name beside a good one", Line("COM 1", "10.9.0.11") + "," + Line("COM10", "10.9.0.12"),
       "give a port name like COM3"},
      {"a control character in a port name", Line("COM1\\u001b[2J", "10.9.0.11") + "," + Line("COM10", "10.9.0.12"),
       "control characters"},
      {"no lines", "", "lists no lines"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome r = RunTool({"apply", Site(c.lines)});
    EXPECT_EQ(r.code, kExitUsage) << r.out << r.err;
    EXPECT_TRUE(Has(r.err, c.reason)) << r.err;
    EXPECT_FALSE(Has(r.err, "\x1b")) << "no terminal escape reaches the terminal";
    EXPECT_TRUE(Untouched()) << "nothing was sent";
  }
  std::ofstream(dir_.File("empty.json")) << "\n";
  const Outcome empty = RunTool({"apply", dir_.File("empty.json")});
  EXPECT_EQ(empty.code, kExitUsage);
  EXPECT_TRUE(Has(empty.err, "the file is empty")) << empty.err;
}

TEST_F(PortsOnSites, EverySpellingPicksTheSameLineAndNoPortIsGivenTwice) {
  const std::string site = Site(Line("com01", "10.9.0.11") + "," + Line("COM10", "10.9.0.12"));
  // The file's "com01" is COM1; --port picks it in any spelling.
  Outcome r = RunTool({"--port", "COM001", "--json", "apply", site});
  EXPECT_EQ(r.code, kExitOk) << r.err;
  EXPECT_EQ(r.Json()["port"], "COM1");
  EXPECT_EQ(sims_[0]->State(0).network[3], 11);
  EXPECT_TRUE(sims_[1]->Requests().empty());

  for (const std::vector<std::string>& twice :
       {std::vector<std::string>{"--port", "COM1", "--port", "COM1"},
        std::vector<std::string>{"--port", "COM1", "--port", "com01"},
        std::vector<std::string>{"--port", "COM1", "--port", sims_[0]->SlavePath()}}) {
    sims_[0]->ClearRecord();
    std::vector<std::string> args = twice;
    args.insert(args.end(), {"scan", "--ids", "1"});
    r = RunTool(args);
    EXPECT_EQ(r.code, kExitUsage) << r.out << r.err;
    EXPECT_TRUE(Has(r.err, "give each port once")) << r.err;
    EXPECT_FALSE(Has(r.err + r.out, "another program")) << r.err;
    EXPECT_TRUE(sims_[0]->Requests().empty());
  }

  // plan --site: one port twice is refused, not two lines for one chain.
  const std::vector<std::string> plan = {"plan", "--base", "10.9.0.11", "--mask", "255.255.255.0",
                                         "--gateway", "10.9.0.1", "--dns0", "8.8.8.8", "--dns1",
                                         "8.8.4.4", "-o", dir_.File("plan.json")};
  for (const char* second : {"com1=2", "COM01=1-2", "COM1=2"}) {
    std::vector<std::string> args = plan;
    args.insert(args.end(), {"--site", "COM1=1", "--site", second});
    r = RunTool(args);
    EXPECT_EQ(r.code, kExitUsage) << second;
    EXPECT_TRUE(Has(r.err, "is given twice")) << r.err;
  }
  EXPECT_FALSE(fs::exists(dir_.File("plan.json")));
}

// The report pairs a plan's lines with the snapshot's by port: a planned
// line the snapshot lacks shows, silent; a one-line plan is not compared
// with every line of a site snapshot.
TEST(PortName, TheReportMatchesLinesByPort) {
  TempDir dir;
  const auto site = [&](const std::string& name, const std::vector<SiteLine>& lines) {
    Site s;
    s.lines = lines;
    std::ofstream(dir.File(name)) << SiteText(s);
    return dir.File(name);
  };
  const auto set = [](std::uint8_t id, const char* ip) {
    SetRecord s;
    s.id = id;
    s.version = "1.05";
    s.mac = ParseMac("02:43:56:00:01:0" + std::to_string(ip[8] - '0'));
    NetworkSettings n;
    n.ip = *ParseAddress(ip, nullptr);
    n.mask = *ParseAddress("255.255.255.0", nullptr);
    s.network = n;
    for (std::uint8_t b = 1; b <= 8; ++b) s.boards.push_back({b, 0});
    return s;
  };
  const std::string snapshot =
      site("snap.json", {{"COM1", {set(1, "10.9.0.11")}}, {"COM2", {set(1, "10.9.0.21")}}});

  // The plan's COM3 is not in the snapshot: its set shows, silent.
  const std::string plan3 = site("plan3.json", {{"com01", {set(1, "10.9.0.11")}},
                                                {"COM2", {set(1, "10.9.0.21")}},
                                                {"COM3", {set(1, "10.9.0.31")}}});
  Outcome r = RunTool({"report", snapshot, "--plan", plan3, "--json"});
  EXPECT_EQ(r.code, kExitOk) << r.err;
  json j = r.Json();
  ASSERT_EQ(j["sets"].size(), 3u) << j.dump();
  EXPECT_EQ(j["sets"][0]["state"], "as planned");
  EXPECT_EQ(j["sets"][1]["state"], "as planned");
  EXPECT_EQ(j["sets"][2]["port"], "COM3");
  EXPECT_EQ(j["sets"][2]["state"], "silent");
  EXPECT_FALSE(Has(j["html"].dump(), "Every set holds what the plan says"));

  // A one-line site plan for COM2: COM1's sets are not in that plan, and
  // COM2's are not compared with COM1's addresses.
  const std::string plan2 = site("plan2.json", {{"COM2", {set(1, "10.9.0.21")}}});
  r = RunTool({"report", snapshot, "--plan", plan2, "--json"});
  j = r.Json();
  ASSERT_EQ(j["sets"].size(), 2u) << j.dump();
  EXPECT_EQ(j["sets"][0]["state"], "not in the plan");
  EXPECT_EQ(j["sets"][1]["state"], "as planned");

  // A wall file plan names no port: --port says which line it plans.
  Wall wall;
  wall.sets = {set(1, "10.9.0.21")};
  std::ofstream(dir.File("wall.json")) << WallText(wall);
  r = RunTool({"report", snapshot, "--plan", dir.File("wall.json")});
  EXPECT_EQ(r.code, kExitUsage);
  EXPECT_TRUE(Has(r.err, "give --port")) << r.err;
  r = RunTool({"--port", "com2", "report", snapshot, "--plan", dir.File("wall.json"), "--json"});
  j = r.Json();
  ASSERT_EQ(j["sets"].size(), 2u) << j.dump();
  EXPECT_EQ(j["sets"][0]["state"], "recorded");
  EXPECT_EQ(j["sets"][1]["state"], "as planned");
}

}  // namespace
}  // namespace corvant::cli::test
