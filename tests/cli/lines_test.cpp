// Several lines at once: one simulator per line on its own pseudo-terminal,
// the tool working them all in one run.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include "cli_fixture.h"
#include "support/pty_port.h"
#include "tools/cli/wall_model.h"
#include "tools/sim/faults.h"

namespace corvant::cli::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

class Lines : public ::testing::Test {
 protected:
  // Three lines: COM1 holds IDs 1 and 2, COM2 holds 1, COM3 holds 3.
  void SetUp() override {
    const std::vector<std::vector<std::uint8_t>> chains = {{1, 2}, {1}, {3}};
    std::string map;
    for (std::size_t i = 0; i < chains.size(); ++i) {
      sim::Options o;
      o.sets = sim::MakeChain(chains[i]);
      // Distinct MACs and addresses on every line, as a commissioned site has.
      for (auto& s : o.sets) {
        s.mac[3] = static_cast<std::uint8_t>(0x10 + i);
        s.network[3] = static_cast<std::uint8_t>(10 * (i + 1) + s.id);
      }
      // A stop armed by request count: none until a test names a line.
      o.onRequest = [this, i](std::size_t) {
        if (stopOnLine_ == static_cast<int>(i)) RequestStop();
      };
      sims_.push_back(std::make_unique<sim::Simulator>(o));
      ASSERT_TRUE(sims_.back()->Start()) << sims_.back()->Error();
      map += "COM" + std::to_string(i + 1) + " " + sims_.back()->SlavePath() + "\n";
    }
    map_ = std::make_unique<corvant::test::ScopedDeviceMap>(map);
    char tmpl[] = "/tmp/corvant-lines-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override {
    map_.reset();
    sims_.clear();
    fs::remove_all(dir_);
  }
  sim::Simulator& Sim(std::size_t line) { return *sims_[line]; }
  std::string File(const std::string& name) const { return dir_ + "/" + name; }
  // Requests that write: network set or adjust set.
  std::size_t Writes(std::size_t line) {
    std::size_t n = 0;
    for (const Frame& f : Sim(line).Requests())
      n += (f[1] == kCmdNetwork && f[4] == 0x01) || f[1] == kCmdAdjustSet;
    return n;
  }

  std::atomic<int> stopOnLine_{-1};  // a stop when this line takes a request
  std::vector<std::unique_ptr<sim::Simulator>> sims_;
  std::unique_ptr<corvant::test::ScopedDeviceMap> map_;
  std::string dir_;
};

const std::vector<std::string> kThree = {"--port", "COM1", "--port", "COM2", "--port", "COM3"};

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Snapshot of three lines as one site file; the walls are changed; apply of
// the site puts them back, diff agrees, and a second apply writes nothing.
TEST_F(Lines, SiteSnapshotApplyDiffRoundTripAndASecondApplyWritesNothing) {
  const std::string site = File("site.json");
  Outcome r = RunTool(With(kThree, {"snapshot", "--ids", "1-3", site}));
  ASSERT_EQ(r.code, kExitOk) << r.err << r.out;
  std::string why;
  const auto parsed = ParseSite(Slurp(site), &why);
  ASSERT_TRUE(parsed) << why;
  ASSERT_EQ(parsed->lines.size(), 3u);
  EXPECT_EQ(parsed->lines[0].port, "COM1");
  EXPECT_EQ(parsed->lines[0].sets.size(), 2u);
  EXPECT_EQ(parsed->lines[2].sets[0].id, 3);
  // The commissioning report of the site: one row per set, by port.
  const Outcome csv = RunTool({"report", site, "--csv"});
  EXPECT_EQ(csv.code, kExitOk) << csv.err;
  EXPECT_TRUE(Has(csv.out, "\r\nCOM2,1,")) << csv.out;
  EXPECT_TRUE(Has(csv.out, "\r\nCOM3,3,")) << csv.out;

  Sim(0).Update(1, [](sim::DisplaySet& s) { s.network[3] = 77; });
  Sim(2).Update(0, [](sim::DisplaySet& s) { s.boards[5].eq = 4; });
  r = RunTool({"diff", site, "--json"});
  EXPECT_EQ(r.code, kExitMismatch) << r.err;
  for (auto& s : sims_) s->ClearRecord();

  r = RunTool({"apply", site, "--json"});
  ASSERT_EQ(r.code, kExitOk) << r.err << r.out;
  json j = r.Json();
  ASSERT_EQ(j["lines"].size(), 3u);
  EXPECT_EQ(j["lines"][0]["port"], "COM1");
  EXPECT_EQ(j["lines"][0]["sets"][0]["result"], "unchanged");
  EXPECT_EQ(j["lines"][0]["sets"][1]["result"], "changed");
  EXPECT_EQ(j["lines"][1]["sets"][0]["result"], "unchanged");
  EXPECT_EQ(j["lines"][2]["sets"][0]["result"], "changed");
  EXPECT_EQ(Sim(0).State(1).network[3], 12);
  EXPECT_EQ(Sim(2).State(0).boards[5].eq, 0);
  EXPECT_EQ(Writes(0), 1u) << "only the network that differed";
  EXPECT_EQ(Writes(1), 0u);
  EXPECT_EQ(Writes(2), 1u) << "only the board that differed";

  r = RunTool({"diff", site});
  EXPECT_EQ(r.code, kExitOk) << r.out << r.err;
  for (auto& s : sims_) s->ClearRecord();
  r = RunTool({"apply", site});
  EXPECT_EQ(r.code, kExitOk) << r.out << r.err;
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(Writes(i), 0u) << "line " << i;
  EXPECT_TRUE(Has(r.out, "PORT  ID  NETWORK")) << r.out;
  EXPECT_TRUE(Has(r.out, "COM3   3  same     8/8     unchanged")) << r.out;
}

// Which port holds which IDs, and a MAC that answers on two lines.
TEST_F(Lines, ScanAllPortsFindsTheWallsAndAMacOnTwoLines) {
  const auto mac = Sim(0).State(0).mac;
  Sim(2).Update(0, [&](sim::DisplaySet& s) { s.mac = mac; });
  const Outcome r = RunTool({"scan", "--all-ports", "--ids", "1-3", "--json"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  json j = r.Json();
  ASSERT_EQ(j["lines"].size(), 3u);
  EXPECT_EQ(j["lines"][0]["answering"], 2);
  EXPECT_EQ(j["lines"][1]["answering"], 1);
  EXPECT_EQ(j["lines"][2]["sets"][2]["state"], "answering");
  ASSERT_EQ(j["macOnSeveralPorts"].size(), 1u);
  EXPECT_EQ(j["macOnSeveralPorts"][0]["seenOn"][1]["port"], "COM3");

  const Outcome text = RunTool({"scan", "--all-ports", "--ids", "1-3"});
  EXPECT_TRUE(Has(text.out, "answers on COM1 ID 1 and COM3 ID 3")) << text.out;
}

// Three lines log into one file at once: every record whole on its own
// line, each exchange under its port, one start and one end for the run.
TEST_F(Lines, TheSessionLogKeepsEveryLinesExchangesWhole) {
  const std::string log = File("session.log");
  const Outcome r = RunTool(With(kThree, {"--log", log, "scan", "--ids", "1-3"}));
  ASSERT_EQ(r.code, kExitOk) << r.err;
  std::map<std::string, int> perPort;
  int starts = 0, ends = 0;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    json record;
    ASSERT_NO_THROW(record = json::parse(line)) << line;
    starts += record["event"] == "start";
    ends += record["event"] == "end";
    if (record["event"] == "exchange") ++perPort[record["port"]];
  }
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(ends, 1);
  // Version of IDs 1-3 on every line, and MAC of each answering set; on
  // COM3 the set after two silent ones is read twice, version and MAC: its
  // answers could be the silent sets' late ones.
  EXPECT_EQ(perPort, (std::map<std::string, int>{{"COM1", 5}, {"COM2", 4}, {"COM3", 6}}));
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(perPort["COM" + std::to_string(i + 1)], static_cast<int>(Sim(i).Requests().size()));
}

// scan --all-ports is a census of the site: a line with nothing on it is a
// finding while a set answered somewhere, and stays in that line's status;
// nothing answering anywhere is a timeout, and a set answering wrongly
// fails the run. Lines named with --port keep the worst line's status.
TEST_F(Lines, ScanOfEveryPortFailsOnlyWhenNothingAnsweredOrASetAnsweredWrongly) {
  const struct {
    std::vector<std::string> args;
    const char* fault;  // armed on COM2 for every request
    int exit;
    int com2Exit;
  } cases[] = {
      {{"scan", "--all-ports", "--ids", "2"}, nullptr, kExitOk, kExitTimeout},
      {{"scan", "--all-ports", "--ids", "4"}, nullptr, kExitTimeout, kExitTimeout},
      {{"scan", "--all-ports", "--ids", "1-2"}, "nak", kExitNak, kExitNak},
      {{"--port", "COM1", "--port", "COM2", "scan", "--ids", "2"}, nullptr, kExitTimeout,
       kExitTimeout},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::string why;
    Sim(1).Clear();
    if (c.fault) Sim(1).Inject(*sim::ParseFault(c.fault, &why), sim::kAlways);
    const Outcome r = RunTool(With(c.args, {"--json"}));
    EXPECT_EQ(r.code, c.exit) << r.out << r.err;
    EXPECT_EQ(r.Json()["lines"][1]["exit"], c.com2Exit);
  }
}

// Live progress over several lines, drawn from every line's worker while
// a session log is written from them too: the output is as without it,
// and the rows end erased (also run under ThreadSanitizer).
TEST_F(Lines, ProgressRowsPerPortLeaveTheOutputAsItWas) {
  const auto args = With(kThree, {"--log", File("session.log"), "scan", "--ids", "1-3"});
  const Outcome plain = RunTool(args);
  RunOptions terminal;
  terminal.errTerminal = true;
  const Outcome live = RunTool(args, terminal);
  EXPECT_EQ(live.code, plain.code);
  EXPECT_EQ(live.out, plain.out);
  for (const char* row : {"COM1  scan: ID 3 (3 of 3)", "COM2  scan: ID ", "COM3  done"})
    EXPECT_TRUE(Has(live.err, row)) << row << "\n" << live.err;
  const auto erased = live.err.rfind("\033[J");
  ASSERT_NE(erased, std::string::npos);
  EXPECT_EQ(live.err.substr(erased + 3), plain.err);
}

// A line that hangs up in the middle ends with its error; the others finish.
TEST_F(Lines, ALineThatHangsUpDoesNotDisturbTheOthers) {
  const std::string site = File("site.json");
  ASSERT_EQ(RunTool(With(kThree, {"snapshot", "--ids", "1-3", site})).code, kExitOk);
  for (std::size_t i = 0; i < 3; ++i)
    Sim(i).Update(0, [](sim::DisplaySet& s) { s.network[3] = 55; });
  std::string why;
  Sim(1).Inject(*sim::ParseFault("hangup", &why), sim::kAlways);
  const Outcome r = RunTool({"apply", site, "--json"});
  EXPECT_NE(r.code, kExitOk);
  json j = r.Json();
  ASSERT_EQ(j["lines"].size(), 3u) << r.out << r.err;
  EXPECT_EQ(j["lines"][0]["exit"], kExitOk) << r.out;
  EXPECT_EQ(j["lines"][2]["exit"], kExitOk) << r.out;
  EXPECT_NE(j["lines"][1]["exit"], kExitOk);
  EXPECT_EQ(Sim(0).State(0).network[3], 11);
  EXPECT_EQ(Sim(2).State(0).network[3], 33);
}

// Ctrl-C stops every line after its exchange in flight; the summary still
// says what was written where.
TEST_F(Lines, CtrlCStopsEveryLineAndTheSummaryStays) {
  const std::string site = File("site.json");
  ASSERT_EQ(RunTool(With(kThree, {"snapshot", "--ids", "1-3", site})).code, kExitOk);
  std::string why;
  for (auto& s : sims_) {
    s->Update(0, [](sim::DisplaySet& d) { d.network[3] = 66; });
    s->ClearRecord();
    s->Inject(*sim::ParseFault("delay:200", &why), sim::kAlways);
  }
  stopOnLine_ = 2;
  const Outcome r = RunTool({"apply", site, "--json"});
  stopOnLine_ = -1;
  EXPECT_EQ(r.code, kExitInterrupted) << r.err;
  EXPECT_LE(Sim(2).Requests().size(), 1u) << "the exchange in flight, nothing after it";
  json j = r.Json();
  ASSERT_EQ(j["lines"].size(), 3u) << r.out << r.err;
  for (const json& line : j["lines"]) {
    EXPECT_EQ(line["exit"], kExitInterrupted) << line.dump();
    EXPECT_FALSE(line["sets"].empty()) << "the summary of every line stays";
  }
}

// A stop in a site snapshot: every line says what it read and that the site
// file is not written, in words, with nothing left hanging.
TEST_F(Lines, AStoppedSiteSnapshotSaysWhatEachLineRead) {
  const std::string site = File("site.json");
  stopOnLine_ = 0;
  const Outcome r = RunTool(With(kThree, {"snapshot", "--ids", "1-3", site}));
  stopOnLine_ = -1;
  EXPECT_EQ(r.code, kExitInterrupted) << r.err;
  EXPECT_FALSE(fs::exists(site));
  const std::string said = r.out + r.err;
  EXPECT_TRUE(Has(said, "stopped by Ctrl-C")) << said;
  for (const char* hanging : {"; - not written", ": \n", "interrupted on"})
    EXPECT_FALSE(Has(said, hanging)) << said;
}

// A site plan counts on from line to line; applied, every set holds its
// address; a plan that would run past the subnet is refused whole.
TEST_F(Lines, PlanASiteAndApplyIt) {
  const std::string site = File("plan.json");
  const std::vector<std::string> plan = {"plan", "--mask", "255.255.255.0", "--gateway",
                                         "10.1.0.1", "--dns0", "10.1.0.2", "--dns1", "10.1.0.3",
                                         "--site", "COM1=1-2", "--site", "COM2=1",
                                         "--site", "COM3=3"};
  Outcome r = RunTool(With(plan, {"--base", "10.1.0.252", "-o", site}));
  EXPECT_EQ(r.code, kExitUsage) << r.out;
  EXPECT_TRUE(Has(r.err, "plan refused at COM3=3")) << r.err;
  r = RunTool(With(plan, {"--base", "10.1.0.11", "-o", site}));
  ASSERT_EQ(r.code, kExitOk) << r.err;
  r = RunTool({"apply", site});
  ASSERT_EQ(r.code, kExitOk) << r.out << r.err;
  EXPECT_EQ(Sim(0).State(0).network[3], 11);
  EXPECT_EQ(Sim(0).State(1).network[3], 12);
  EXPECT_EQ(Sim(1).State(0).network[3], 13);
  EXPECT_EQ(Sim(2).State(0).network[3], 14);
  EXPECT_EQ(Sim(2).State(0).network[0], 10);
}

// default-ip on several lines asks once, at the terminal, before any line
// starts; a "no" sends nothing anywhere.
TEST_F(Lines, ConfirmationIsAskedOnceForEveryLine) {
  const struct {
    const char* answer;
    int code;
    std::size_t requests;  // per line
  } cases[] = {{"n\n", kExitDeclined, 0}, {"y\n", kExitOk, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    for (auto& s : sims_) s->ClearRecord();
    RunOptions o;
    o.input = c.answer;
    o.inTerminal = true;
    const Outcome r = RunTool({"--port", "COM1", "--port", "COM2", "default-ip"}, o);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '?'), 1) << "asked once: " << r.err;
    EXPECT_TRUE(Has(r.err, "2 lines: COM1, COM2")) << r.err;
    EXPECT_FALSE(Has(r.err, "no terminal")) << r.err;
    EXPECT_EQ(Sim(0).Requests().size(), c.requests);
    EXPECT_EQ(Sim(1).Requests().size(), c.requests);
  }
}

TEST_F(Lines, AWallFileIsForOneLine) {
  const std::string wall = File("wall.json");
  ASSERT_EQ(RunTool({"--port", "COM1", "snapshot", "--ids", "1-2", wall}).code, kExitOk);
  const Outcome r = RunTool(With({"--port", "COM1", "--port", "COM2"}, {"apply", wall}));
  EXPECT_EQ(r.code, kExitUsage);
  EXPECT_TRUE(Has(r.err, "is a wall file, for one line")) << r.err;
  EXPECT_EQ(Writes(0) + Writes(1), 0u);
}

}  // namespace
}  // namespace corvant::cli::test
