// What the tool prints is what the module sent, what it writes harms
// nothing, and what it says on the way out is true: replies that answer
// another request, output targets that are not plain files, hostile wall
// files and maps, numbers, a replaced display, a stop in the middle.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "cli_fixture.h"
#include "support/pty_port.h"
#include "platform/device_map.h"
#include "tools/cli/console.h"
#include "wall/line_session.h"

namespace corvant::cli::test {
namespace {

namespace fs = std::filesystem;

struct Folder {
  Folder() {
    char tmpl[] = "/tmp/corvant-hard-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~Folder() {
    chmod(path.c_str(), 0700);
    fs::remove_all(path);
  }
  std::string File(const std::string& name) const { return path + "/" + name; }
  std::string path;
};

class Hardening : public OnSim {
 protected:
  // A fresh chain of `ids` with a fault (null: none) armed to hit request
  // after+1, and a SIGTERM when request `stopAt` is taken (0: none).
  void StartArmed(std::vector<std::uint8_t> ids, const char* fault, std::uint32_t after,
                  std::size_t stopAt) {
    sim::Options o;
    o.sets = sim::MakeChain(std::move(ids));
    o.onRequest = [stopAt](std::size_t n) {
      if (n == stopAt) RequestStop(Interrupt::Terminate);
    };
    Start(std::move(o));
    std::string why;
    if (fault) Sim().Inject(*sim::ParseFault(fault, &why), 1, after);
  }
};

// Points the map variable elsewhere for a scope, and back.
struct MapVariable {
  explicit MapVariable(const std::string& value) {
    if (const char* old = std::getenv(kSerialMapVariable)) previous = old;
    setenv(kSerialMapVariable, value.c_str(), 1);
  }
  ~MapVariable() {
    if (previous.empty())
      unsetenv(kSerialMapVariable);
    else
      setenv(kSerialMapVariable, previous.c_str(), 1);
  }
  std::string previous;
};

// A reply that comes after its limit meets the next request: it must never
// become that request's answer. Drained before the next request, or held
// back and set aside once the real answer follows it, the next set is read
// right either way.
TEST_F(Hardening, ALateReplyIsNeverTheNextRequestsAnswer) {
  for (const char* delay : {"delay:600", "delay:900"}) {
    SCOPED_TRACE(delay);
    Start({1, 2});
    Inject(delay);
    const Outcome r = RunTool({"scan", "--ids", "1,2", "--json"});
    EXPECT_EQ(r.code, kExitOk) << r.err;
    const auto j = r.Json();
    EXPECT_EQ(j["sets"][0]["state"], "silent");
    EXPECT_EQ(j["sets"][1]["state"], "answering");
    EXPECT_EQ(j["sets"][1]["mac"], sim::MacLabel(Set(1).mac));
    EXPECT_TRUE(j["duplicateMacs"].empty());
  }
}

TEST_F(Hardening, AReplyTooShortForItsValuesIsAReadErrorAndShowsNone) {
  Start({1});
  const struct {
    const char* command;
    const char* valueLine;  // the memo line a value would stand on
    int enough;             // the shortest data length that holds every value
  } cases[] = {{"get-ip", "IP Address    ", 21}, {"mac", "MAC Address   ", 7},
               {"version", "* VERSION:", 11}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    for (const int length : {3, c.enough - 1}) {
      Inject(("length:" + std::to_string(length)).c_str());
      const Outcome r = RunTool({c.command});
      EXPECT_EQ(r.code, kExitReadError) << length << r.out;
      // The memo's heading lines stay; no value line follows them.
      EXPECT_FALSE(Has(r.out, c.valueLine)) << length << r.out;
    }
    Inject(("length:" + std::to_string(c.enough)).c_str());
    const Outcome r = RunTool({c.command});
    EXPECT_EQ(r.code, kExitOk) << r.err;
    EXPECT_TRUE(Has(r.out, c.valueLine)) << r.out;
  }
}

TEST_F(Hardening, OutputTargetsThatAreNotRegularFilesAreRefused) {
  Folder dir;
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string victim = dir.File("victim");
  std::ofstream(victim) << "keep me";
  const std::string link = dir.File("link");
  fs::create_symlink(victim, link);
  const std::string folder = dir.File("folder");
  fs::create_directory(folder);
  const std::string locked = dir.File("locked");
  fs::create_directory(locked);
  chmod(locked.c_str(), 0500);
  const struct {
    std::string target;
    const char* reason;
  } cases[] = {
      {fifo, "it is a FIFO"},
      {link, "it is a symbolic link"},
      {folder, "it is a folder"},
      {dir.File("no-such-folder/plan.json"), "no folder"},
      {"/dev/null", "it is a device"},
  };
  const std::vector<std::string> plan = {"plan",   "--base",  "10.0.0.11", "--mask",
                                         "255.255.255.0", "--gateway", "10.0.0.1",
                                         "--dns0", "10.0.0.2", "--dns1",  "10.0.0.3",
                                         "--ids",  "1-2"};
  for (const auto& c : cases) {
    auto args = plan;
    args.insert(args.end(), {"-o", c.target});
    const Outcome r = RunTool(args);
    EXPECT_EQ(r.code, kExitFile) << c.target;
    EXPECT_TRUE(Has(r.err, c.reason)) << "wanted: " << c.reason << "\ngot: " << r.err;
  }
  struct stat st {};
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode)) << "a device stays a device";
  EXPECT_EQ(Slurp(victim), "keep me");
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  if (geteuid() != 0) {  // root writes into a read-only folder anyway
    auto args = plan;
    args.insert(args.end(), {"-o", locked + "/plan.json"});
    EXPECT_EQ(RunTool(args).code, kExitFile);
  }

  // "-" is standard output; a plain file is replaced whole, with no
  // temporary file left beside it.
  auto args = plan;
  args.insert(args.end(), {"-o", "-"});
  Outcome r = RunTool(args);
  EXPECT_EQ(r.code, kExitOk) << r.err;
  EXPECT_TRUE(Has(r.out, "corvant-wall/1")) << r.out;
  args = plan;
  args.insert(args.end(), {"-o", victim});
  r = RunTool(args);
  EXPECT_EQ(r.code, kExitOk) << r.err;
  EXPECT_TRUE(Has(Slurp(victim), "10.0.0.12"));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path)) ++entries;
  EXPECT_EQ(entries, 5u) << "fifo, victim, link, folder, locked";
}

// A file replaced keeps its permission bits but never setuid, setgid or
// sticky; as root, another user's file stays that user's.
TEST_F(Hardening, AReplacedFileKeepsItsOwnerAndNoSpecialBits) {
  Folder dir;
  const std::string file = dir.File("plan.json");
  std::ofstream(file) << "old";
  ASSERT_EQ(chmod(file.c_str(), 07755), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(file.c_str(), 4321, 4322), 0);
  }
  const Outcome r = RunTool({"plan", "--base", "10.0.0.11", "--mask", "255.255.255.0",
                             "--gateway", "10.0.0.1", "--dns0", "8.8.8.8", "--dns1", "8.8.4.4",
                             "--ids", "1", "-o", file});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  if (root) {
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
  }
}

TEST_F(Hardening, HostileWallFilesAreRefusedBeforeAnythingIsSent) {
  Start({1, 2});
  Folder dir;
  const struct {
    std::string text;
    const char* reason;
  } cases[] = {
      {std::string(100000, '[') + std::string(100000, ']'), "nested more than"},
      {R"({"format": "corvant-wall/1", "sets": [{"id": 1, "id": 2}]})",
       "member \"id\" is given twice"},
      {R"({"format": "corvant-wall/1", "format": "corvant-wall/1", "sets": []})",
       "given twice"},
  };
  for (const auto& c : cases) {
    const std::string file = dir.File("wall.json");
    std::ofstream(file) << c.text;
    for (const char* command : {"apply", "diff"}) {
      const Outcome r = RunTool({command, file});
      EXPECT_EQ(r.code, kExitUsage) << command;
      EXPECT_TRUE(Has(r.err, c.reason)) << "wanted: " << c.reason << "\ngot: " << r.err;
    }
  }
  EXPECT_TRUE(Sim().Requests().empty());
}

TEST_F(Hardening, AMapThatCannotBeReadIsSaidPlainly) {
  Folder dir;
  const std::string fifo = dir.File("map-fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string map;
    const char* reason;
  } cases[] = {
      {fifo, "not a regular file"},
      {dir.File("missing"), "No such file"},
      {dir.path, "it is a folder"},
  };
  for (const auto& c : cases) {
    MapVariable env(c.map);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"ports"}, std::vector<std::string>{"version"}}) {
      const Outcome r = RunTool(args);
      EXPECT_NE(r.code, kExitOk) << args[0];
      EXPECT_TRUE(Has(r.err, "the serial map " + c.map + " cannot be read"))
          << "got: " << r.err;
      EXPECT_TRUE(Has(r.err, c.reason)) << "wanted: " << c.reason << "\ngot: " << r.err;
    }
  }
}

// A map line's device text reaches the terminal escaped, whichever
// message carries it: a control byte cannot steer the terminal.
TEST_F(Hardening, AMapsDeviceTextIsShownEscaped) {
  Folder dir;
  const std::string map = dir.File("map");
  std::ofstream(map) << "COM5 " << dir.path << "/tty\x1b[31mred\n";
  MapVariable env(map);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--port", "COM5", "version"}, std::vector<std::string>{"ports"}}) {
    const Outcome r = RunTool(args);
    EXPECT_EQ((r.out + r.err).find('\x1b'), std::string::npos) << args[0] << ": " << r.out << r.err;
    EXPECT_TRUE(Has(r.out + r.err, "tty\\x1B[31mred") || Has(r.out + r.err, "tty\\x1b[31mred"))
        << r.out << r.err;
  }
}

TEST_F(Hardening, NumbersAreDecimalEverywhere) {
  Start({8});
  const struct {
    std::vector<std::string> args;
    int code;
    const char* said;
  } cases[] = {
      {{"--id", "010", "version"}, kExitUsage, "--id 10: Global IDs are 1 to 9"},
      {{"--id", "08", "version"}, kExitOk, "CHECK THE VERSION"},
      {{"--id", "8", "adjust-get", "--board", "010"}, kExitUsage, "--board 10: boards are 1 to 8"},
      {{"--id", "8", "adjust-get", "--board", "0x2"}, kExitUsage, "--board 0x2: give a decimal"},
      {{"scan", "--ids", "07-08"}, kExitOk, "1 answering"},
  };
  for (const auto& c : cases) {
    const Outcome r = RunTool(c.args);
    EXPECT_EQ(r.code, c.code) << c.said << r.err;
    EXPECT_TRUE(Has(r.out + r.err, c.said)) << "wanted: " << c.said << "\ngot: " << r.out << r.err;
  }
}

// A snapshot names displays by their MAC: a set at that ID with another MAC
// (a replaced display, another chain) is not written unless asked, and diff
// counts it as a change only where apply would write it.
TEST_F(Hardening, ApplyWritesAndDiffCountsOnlyTheDisplayTheFileRecords) {
  Start({1, 2});
  for (std::size_t i = 0; i < 2; ++i)
    Sim().Update(i, [i](sim::DisplaySet& s) { s.network[3] = static_cast<std::uint8_t>(11 + i); });
  Folder dir;
  const std::string file = dir.File("wall.json");
  ASSERT_EQ(RunTool({"snapshot", file, "--ids", "1-2"}).code, kExitOk);
  Sim().Update(1, [](sim::DisplaySet& s) {
    s.mac[5] ^= 0x40;
    s.network[3] = 99;
  });
  for (const bool ignoreMac : {false, true}) {
    SCOPED_TRACE(ignoreMac ? "diff --ignore-mac" : "diff");
    std::vector<std::string> args{"diff", file, "--json"};
    if (ignoreMac) args.push_back("--ignore-mac");
    const Outcome d = RunTool(args);
    EXPECT_EQ(d.code, kExitMismatch) << d.err;
    const auto other = d.Json()["sets"][1];
    EXPECT_EQ(other["changed"], ignoreMac) << other;
    EXPECT_EQ(other["wouldWrite"].contains("network"), ignoreMac) << other;
    EXPECT_EQ(other.contains("refused"), !ignoreMac) << other;
  }
  Outcome r = RunTool({"apply", file, "--json"});
  EXPECT_EQ(r.code, kExitMismatch) << r.err;
  auto j = r.Json();
  EXPECT_EQ(j["sets"][0]["result"], "unchanged");
  EXPECT_EQ(j["sets"][1]["result"], "refused");
  EXPECT_EQ(Set(1).network[3], 99) << "nothing written to the other display";

  r = RunTool({"apply", file, "--ignore-mac", "--json"});
  EXPECT_EQ(r.code, kExitOk) << r.err;
  EXPECT_EQ(Set(1).network[3], 12);
}

// The summary names what was written where: a part counts as written from
// the moment its write request went out, and says "not verified" (and why)
// when no read-back confirmed it; the parts before it, and the sets never
// reached, are named too. Every fault and stop is armed by request count.
TEST_F(Hardening, ApplySummaryNamesThePartsWrittenAndThePartThatFailed) {
  // Each part is read first: 1 get-ip, 2 set-ip, 3 get-ip, 4-6 board 1's
  // get, set and get, 7 board 2's get, 8 board 2's set.
  const struct {
    const char* what;
    const char* fault;        // armed to hit request after+1; null: none
    std::uint32_t after;
    std::size_t stopAt;       // a SIGTERM when this request is taken; 0: none
    int code;
    const char* row;          // set 1's row
    std::vector<std::string> written, unverified;
    const char* set2;         // set 2's result
  } cases[] = {
      {"NAK on board 2's write", "nak", 7, 0, kExitNak,
       " 1  ok       1/2     written, not verified (board 2); verified: network, board 1; "
       "failed on board 2: INVALID COMAND",
       {"network", "board 1", "board 2"}, {"board 2"}, "changed"},
      {"NAK on board 2's read before it", "nak", 6, 0, kExitNak,
       " 1  ok       1/2     partly written (network, board 1); failed on board 2: INVALID COMAND",
       {"network", "board 1"}, {}, "changed"},
      {"network read-back silent", "silent", 2, 0, kExitTimeout,
       " 1  -        0/2     written, not verified (network); failed on network: TIMED OUT",
       {"network"}, {"network"}, "changed"},
      {"SIGTERM while set-ip is in flight", nullptr, 0, 2, kExitInterrupted,
       " 1  -        0/2     written, not verified (network): stopped by SIGTERM",
       {"network"}, {"network"}, "not tried"},
      {"SIGTERM while board 1's write is in flight", nullptr, 0, 5, kExitInterrupted,
       " 1  ok       0/2     written, not verified (board 1); verified: network: stopped by "
       "SIGTERM",
       {"network", "board 1"}, {"board 1"}, "not tried: stopped by SIGTERM"},
      {"SIGTERM while the first read is in flight", nullptr, 0, 1, kExitInterrupted,
       " 1  -        0/2     read, not written: stopped by SIGTERM", {}, {},
       "not tried: stopped by SIGTERM"},
      {"the line drops in board 2's write reply", "hangup", 7, 0, kExitReadError,
       " 1  ok       1/2     written, not verified (board 2); verified: network, board 1; "
       "failed on board 2: ERROR",
       {"network", "board 1", "board 2"}, {"board 2"},
       "not tried: cannot open the port"},
  };
  Folder dir;
  const std::string file = dir.File("wall.json");
  std::ofstream(file) << R"({"format": "corvant-wall/1", "sets": [
    {"id": 1, "network": {"ip": "192.168.0.21", "mask": "255.255.255.0",
       "gateway": "192.168.0.1", "dns0": "8.8.8.8", "dns1": "8.8.4.4"},
     "boards": [{"board": 1, "de": 2}, {"board": 2, "de": 1}]},
    {"id": 2, "boards": [{"board": 5, "eq": 3}]}]})";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh chain with the case's fault and stop armed before the run.
    const auto arm = [&] { StartArmed({1, 2}, c.fault, c.after, c.stopAt); };
    arm();
    Outcome r = RunTool({"apply", file});
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, c.row)) << r.out;
    EXPECT_TRUE(Has(r.out, std::string(" 2  -        ") + (c.set2[0] == 'c' ? "1/1" : "0/1") +
                               "     " + c.set2))
        << r.out;
    if (c.stopAt) EXPECT_TRUE(Has(r.err, "stopped by SIGTERM: 0 of 2 sets hold")) << r.err;
    else EXPECT_TRUE(Has(r.err, "of 2 sets hold the file's settings")) << r.err;

    // The same run in JSON: the parts written, and those not verified.
    arm();
    r = RunTool({"apply", file, "--json"});
    EXPECT_EQ(r.code, c.code) << r.err;
    const auto set = r.Json()["sets"][0];
    EXPECT_EQ(set["written"], nlohmann::json(c.written)) << set.dump();
    std::vector<std::string> unverified;
    for (const auto& u : set["unverified"]) unverified.push_back(u["part"]);
    EXPECT_EQ(unverified, c.unverified) << set.dump();
    ClearStop();
  }
}

// A line whose port will not open still has a row for every set of the
// file, each saying it was not reached and why.
TEST_F(Hardening, AFileOnAPortThatWillNotOpenListsEverySetNotReached) {
  Folder dir;
  const std::string file = dir.File("wall.json");
  std::ofstream(file) << R"({"format": "corvant-wall/1", "sets": [
    {"id": 1, "boards": [{"board": 1, "de": 2}]}, {"id": 3, "boards": [{"board": 5, "eq": 3}]}]})";
  const std::string missing = dir.File("no-such-device");
  // apply counts a set's boards from the file; diff from what it read.
  const struct {
    const char* command;
    const char* cells;
  } cases[] = {{"diff", "-        -       not compared: "},
               {"apply", "-        0/1     not tried: "}};
  for (const auto& [command, cells] : cases) {
    SCOPED_TRACE(command);
    Outcome r = RunTool({"--port", missing, command, file});
    EXPECT_EQ(r.code, kExitPort) << r.err;
    for (const char* id : {" 1  ", " 3  "})
      EXPECT_TRUE(Has(r.out, std::string(id) + cells + "cannot open ")) << r.out;
    const std::string result = command == std::string("diff") ? "not compared" : "not tried";
    r = RunTool({"--port", missing, command, file, "--json"});
    const auto sets = r.Json()["sets"];
    ASSERT_EQ(sets.size(), 2u) << r.out;
    for (const auto& s : sets) {
      EXPECT_EQ(s["result"], result);
      EXPECT_FALSE(s["failure"].get<std::string>().empty());
    }
  }
}

// set-ip with all five addresses: 1 set-ip, 2 get-ip. Once the write went
// out the module may hold it, whatever came back; the run says "written,
// not verified" and why, never a success.
TEST_F(Hardening, SetIpSaysWrittenNotVerifiedWhenNoReadBackConfirmedIt) {
  const struct {
    const char* what;
    const char* fault;    // armed to hit request after+1; null: none
    std::uint32_t after;
    std::size_t stopAt;   // a SIGTERM when this request is taken; 0: none
    int code;
    const char* why;
  } cases[] = {
      {"the read-back is silent", "silent", 1, 0, kExitTimeout, "timeout on get-ip"},
      {"the write's answer is lost", "silent", 0, 0, kExitTimeout, "timeout on set-ip"},
      {"SIGTERM while the write is in flight", nullptr, 0, 1, kExitInterrupted,
       "stopped by SIGTERM before the read-back"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool json : {false, true}) {
      StartArmed({1}, c.fault, c.after, c.stopAt);
      std::vector<std::string> args = {"set-ip",          "--ip",     "10.9.0.21",
                                       "--mask",          "255.255.0.0", "--gateway",
                                       "10.9.0.1",        "--dns0",   "1.1.1.1",
                                       "--dns1",          "1.0.0.1"};
      if (json) args.push_back("--json");
      const Outcome r = RunTool(args);
      EXPECT_EQ(r.code, c.code) << r.out << r.err;
      EXPECT_TRUE(Has(r.err, std::string("written, not verified: ") + c.why)) << r.err;
      if (!c.fault || c.after > 0) {
        EXPECT_EQ(Set(0).network[0], 10) << "the write was done";
      }
      if (json) {
        const auto doc = r.Json();
        EXPECT_EQ(doc["verified"], false) << r.out;
        EXPECT_EQ(doc["notVerified"], c.why) << r.out;
        EXPECT_EQ(doc["written"]["ip"], "10.9.0.21") << r.out;
      }
      ClearStop();
    }
  }
}

// set-ip with one address: 1 get-ip, 2 set-ip, 3 get-ip. A stop is said as
// a stop with what was done; one during the read-back cut nothing short.
TEST_F(Hardening, SetIpStoppedSaysWhatWasDone) {
  const struct {
    std::size_t stopAt;  // a SIGTERM when this request is taken
    int code;
    const char* said;  // on stderr and in the document
    std::vector<const char*> results;
  } cases[] = {
      {1, kExitInterrupted,
       "stopped by SIGTERM after the current settings were read; nothing was written",
       {"rcOk", "interrupted"}},
      {2, kExitInterrupted, "written, not verified: stopped by SIGTERM before the read-back",
       {"rcOk", "rcOk", "interrupted"}},
      {3, kExitOk, "", {"rcOk", "rcOk", "rcOk"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stopAt);
    StartArmed({1}, nullptr, 0, c.stopAt);
    const Outcome r = RunTool({"set-ip", "--ip", "192.168.0.77", "--json"});
    ClearStop();
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_TRUE(Has(r.err, c.said)) << r.err;
    const auto doc = r.Json();
    std::vector<std::string> results;
    for (const auto& step : doc["steps"]) results.push_back(step["result"]);
    EXPECT_EQ(results, std::vector<std::string>(c.results.begin(), c.results.end())) << r.out;
    EXPECT_EQ(doc.value("verified", nlohmann::json()),
              c.code == kExitOk ? nlohmann::json(true)
              : c.stopAt == 2   ? nlohmann::json(false)
                                : nlohmann::json())
        << r.out;
  }
}

// Ctrl-C stops after the exchange in flight; the summary still says what
// was done where (the set whose first read was answered was read, not
// written), and the sets not reached are named.
TEST_F(Hardening, CtrlCDuringApplyStopsAfterTheCurrentExchange) {
  Folder dir;
  const std::string file = dir.File("wall.json");
  ASSERT_EQ(RunTool({"plan", "--base", "192.168.0.31", "--mask", "255.255.255.0", "--gateway",
                     "192.168.0.1", "--dns0", "8.8.8.8", "--dns1", "8.8.4.4", "--ids", "1-3", "-o",
                     file})
                .code,
            kExitOk);
  sim::Options o;
  o.sets = sim::MakeChain({1, 2, 3});
  o.onRequest = [](std::size_t n) {
    if (n == 1) RequestStop();  // while the first request waits for its reply
  };
  Start(std::move(o));
  Inject("delay:300", sim::kAlways);
  const Outcome r = RunTool({"apply", file, "--json"});
  EXPECT_EQ(r.code, kExitInterrupted) << r.err;
  EXPECT_EQ(Sim().Requests().size(), 1u) << "one exchange, not the rest of the set";
  const auto j = r.Json();
  ASSERT_EQ(j["sets"].size(), 3u) << "every set of the file is in the summary";
  EXPECT_EQ(j["sets"][0]["result"], "read, not written");
  EXPECT_TRUE(j["sets"][0]["before"].contains("network")) << j["sets"][0];
  EXPECT_EQ(j["sets"][1]["result"], "not tried");
  EXPECT_EQ(j["sets"][2]["result"], "not tried");
  EXPECT_EQ(j["sets"][2]["failure"], "stopped by Ctrl-C");
  EXPECT_TRUE(Has(r.err, "stopped by Ctrl-C: 0 of 3 sets hold")) << r.err;
}

// Ctrl-C at a confirmation prompt ends the run as a stop, not as a "no".
TEST_F(Hardening, CtrlCAtAPromptExitsAsInterrupted) {
  Start({1});
  class InterruptingInput : public std::streambuf {
    int_type underflow() override {
      RequestStop();  // what the signal does while the read waits
      return traits_type::eof();
    }
  } input;
  // The stop is said, as every stop is, though the prompt ended the command.
  for (const char* command : {"default-ip", "factory-mode"}) {
    SCOPED_TRACE(command);
    ClearStop();
    std::istream in(&input);
    std::ostringstream out, err;
    Console console{out, err, in, true, false, nullptr};
    EXPECT_EQ(cli::Run({command}, console), kExitInterrupted) << err.str();
    EXPECT_TRUE(Has(err.str(), "corvant: stopped by Ctrl-C; nothing was sent\n")) << err.str();
    EXPECT_FALSE(Has(err.str(), "not confirmed")) << err.str();
    EXPECT_TRUE(Sim().Requests().empty());
  }
  ClearStop();
}

}  // namespace
}  // namespace corvant::cli::test
