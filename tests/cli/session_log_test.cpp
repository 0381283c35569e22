// The session log (--log, CORVANT_LOG) through the simulator: what each run
// appends, what it refuses, and a log that fails while the work goes on.
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "cli_fixture.h"
#include "link/traffic_log.h"

namespace corvant::cli::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Every line of the log as a JSON record; a line that is not one fails.
std::vector<json> Records(const std::string& path, std::size_t skip = 0) {
  std::vector<json> records;
  const std::vector<std::string> lines = Lines(Slurp(path));
  for (std::size_t i = skip; i < lines.size(); ++i) {
    try {
      records.push_back(json::parse(lines[i]));
    } catch (const std::exception& e) {
      ADD_FAILURE() << "line " << i + 1 << " is no record: " << lines[i];
    }
  }
  return records;
}

std::vector<json> Events(const std::vector<json>& records, const std::string& event) {
  std::vector<json> out;
  for (const json& r : records)
    if (r["event"] == event) out.push_back(r);
  return out;
}

class SessionLogOnSim : public OnSim {};

// Two runs append after what the file held: each its command line, every
// exchange with its bytes and outcome, and its exit status; the tool's own
// output is the same as without the log.
TEST_F(SessionLogOnSim, EachRunAppendsItsCommandLineExchangesAndExitStatus) {
  Start({1});
  TempDir dir;
  const std::string log = dir.File("session.log");
  { std::ofstream(log) << "kept from before\n"; }
  const Outcome plain = RunTool({"--port", "COM1", "scan", "--ids", "1-2"});
  const Outcome logged = RunTool({"--port", "COM1", "--log", log, "scan", "--ids", "1-2"});
  EXPECT_EQ(logged.code, plain.code);
  EXPECT_EQ(logged.out, plain.out);
  EXPECT_EQ(logged.err, plain.err);
  setenv("CORVANT_LOG", log.c_str(), 1);
  const Outcome second = RunTool({"--port", "COM1", "version"});
  unsetenv("CORVANT_LOG");
  EXPECT_EQ(second.code, 0) << second.err;

  ASSERT_EQ(Lines(Slurp(log)).front(), "kept from before");
  const std::vector<json> records = Records(log, 1);
  const auto starts = Events(records, "start");
  const auto ends = Events(records, "end");
  ASSERT_EQ(starts.size(), 2u);
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(starts[0]["args"],
            json({"corvant", "--port", "COM1", "--log", log, "scan", "--ids", "1-2"}));
  EXPECT_EQ(ends[0]["exit"], 0);
  EXPECT_EQ(ends[1]["exitName"], "ok");
  EXPECT_NE(starts[0]["run"], starts[1]["run"]);
  EXPECT_EQ(records.front()["event"], "start");
  EXPECT_EQ(records.back()["event"], "end");

  const auto exchanges = Events(records, "exchange");
  // scan: version and MAC of ID 1, version of silent ID 2; then version.
  ASSERT_EQ(exchanges.size(), 4u);
  for (const json& x : exchanges) {
    EXPECT_EQ(x["port"], "COM1");
    EXPECT_EQ(x["run"], x == exchanges.back() ? starts[1]["run"] : starts[0]["run"]);
    EXPECT_TRUE(x["time"].get<std::string>().size() == 28) << x;  // 2026-12-15T16:30:01.123+0000
    EXPECT_GE(x["latencyMs"].get<double>(), 0);
    EXPECT_EQ(x["tx"].get<std::string>().substr(0, 2), "02") << x;  // the frame's STX
  }
  EXPECT_EQ(exchanges[0]["request"], "version");
  EXPECT_EQ(exchanges[0]["id"], 1);
  EXPECT_EQ(exchanges[0]["outcome"], "ok");
  EXPECT_EQ(exchanges[0]["rx"].get<std::string>().substr(0, 2), "02");
  EXPECT_EQ(exchanges[1]["request"], "mac");
  EXPECT_EQ(exchanges[2]["id"], 2);
  EXPECT_EQ(exchanges[2]["outcome"], "timeout");
  EXPECT_EQ(exchanges[2]["rx"], "");
  EXPECT_GE(exchanges[2]["latencyMs"].get<double>(), 500);  // its reply limit
  // The bytes are the frames that went out.
  const std::vector<Frame> requests = Sim().Requests();
  ASSERT_EQ(requests.size(), 7u);  // the run without the log included
  std::string sent = HexLine("", requests.back().data(), requests.back().size());
  sent.pop_back();
  EXPECT_EQ(exchanges[3]["tx"], sent);
}

// A target that is not a regular file is refused and left alone, said at
// once; the work is done all the same, and the JSON says the log is missing.
TEST_F(SessionLogOnSim, ARefusedTargetIsSaidAndTheWorkGoesOn) {
  Start({1});
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  fs::create_directory(dir.File("folder"));
  { std::ofstream(dir.File("real")) << "not to be touched\n"; }
  fs::create_symlink(dir.File("real"), dir.File("link"));
  const struct {
    std::string target, why;
  } cases[] = {
      {dir.File("fifo"), "it is a FIFO, not a regular file"},
      {dir.File("folder"), "it is a folder"},
      {dir.File("link"), "it is a symbolic link; name the file itself"},
      {"/dev/null", "it is a device, not a regular file"},
      {dir.File("none/session.log"), "no folder " + dir.File("none")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const Outcome r = RunTool({"--port", "COM1", "--log", c.target, "--json", "version"});
    EXPECT_EQ(r.code, 0);
    const std::string said = "session log: cannot write " + c.target + ": " + c.why;
    EXPECT_EQ(r.err, "corvant: " + said + "; the run goes on without it\n");
    EXPECT_EQ(r.Json()["logError"], "cannot write " + c.target + ": " + c.why);
    EXPECT_EQ(r.Json()["version"], "1.05ABCDEF");
  }
  EXPECT_EQ(Slurp(dir.File("real")), "not to be touched\n");
  EXPECT_EQ(Sim().Requests().size(), std::size(cases));
}

// An output that is the session log, by whatever name, is refused before
// anything is sent or written: the log is never replaced by it.
TEST_F(SessionLogOnSim, AnOutputThatIsTheLogIsRefused) {
  Start({1});
  TempDir dir;
  const std::string log = dir.File("session.log");
  { std::ofstream(log) << ""; }
  ASSERT_EQ(link(log.c_str(), dir.File("hard").c_str()), 0);
  const std::vector<std::string> plan = {"plan",   "--base",  "10.0.0.11", "--mask",
                                         "255.255.255.0", "--gateway", "10.0.0.1",
                                         "--dns0", "10.0.0.2", "--dns1",  "10.0.0.3",
                                         "--ids",  "1", "-o"};
  for (const std::string& output : {log, dir.path + "/./session.log", dir.File("hard")}) {
    for (std::vector<std::string> args :
         {std::vector<std::string>{"snapshot", output, "--ids", "1"}, plan}) {
      if (args[0] == "plan") args.push_back(output);
      SCOPED_TRACE(args[0] + " " + output);
      args.insert(args.begin(), {"--port", "COM1", "--log", log});
      const Outcome r = RunTool(args);
      EXPECT_EQ(r.code, kExitFile) << r.err;
      EXPECT_TRUE(Has(r.err, output + " is the session log")) << r.err;
    }
  }
  const std::vector<json> records = Records(log);
  EXPECT_EQ(Events(records, "start").size(), Events(records, "end").size());
  EXPECT_TRUE(Events(records, "exchange").empty()) << "nothing was sent";
}

// A log that stops taking records mid-run (the file-size limit reached at
// the first request: a full disk, deterministically) is said once, at
// once, and the run's work and exit status stand.
TEST_F(SessionLogOnSim, ALogThatFailsMidRunIsSaidOnceAndTheRunGoesOn) {
  TempDir dir;
  const std::string log = dir.File("session.log");
  sim::Options o;
  o.sets = sim::MakeChain({1});
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  o.onRequest = [&](std::size_t n) {
    if (n != 1) return;
    rlimit full = before;
    full.rlim_cur = static_cast<rlim_t>(fs::file_size(log));
    setrlimit(RLIMIT_FSIZE, &full);
  };
  Start(std::move(o));
  signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
  const Outcome r = RunTool({"--port", "COM1", "--log", log, "scan", "--ids", "1-2"});
  setrlimit(RLIMIT_FSIZE, &before);
  signal(SIGXFSZ, SIG_DFL);
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(Has(r.out, "1 answering, 1 silent, 0 failing")) << r.out;
  EXPECT_EQ(r.err, "corvant: session log: cannot write " + log +
                       ": File too large; the run goes on without it\n");
  const std::vector<json> records = Records(log);
  ASSERT_EQ(records.size(), 1u);  // the start, before the limit
  EXPECT_EQ(records[0]["event"], "start");
  EXPECT_EQ(Sim().Requests().size(), 3u);
}

}  // namespace
}  // namespace corvant::cli::test
