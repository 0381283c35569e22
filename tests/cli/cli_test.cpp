// The tool end to end: real bytes through a real pseudo-terminal to the
// simulator, the tool run in-process with its output captured.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include "corvant/version.h"
#include "cli_fixture.h"
#include "link/frames.h"
#include "link/traffic_log.h"
#include "platform/device_map.h"
#include "platform/tick.h"
#include "tools/cli/wall_model.h"

namespace corvant::cli::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Lets the power waits pass at once: the tick jumps by what the wait asks
// for, so the sequence's own wait loop runs to its end, and the total is
// kept for the test to see.
class FastPump final : public EventPump {
 public:
  // Replaces the process-wide tick with the real steady clock in milliseconds, cut to 32 bits,
  // plus offset_. Both parts may wrap, which is harmless to code that takes unsigned differences
  // of ticks. The lambda holds this, so the pump must live as long as the source is installed.
  FastPump() {
    SetTickSource([this] {
      const auto now = std::chrono::steady_clock::now().time_since_epoch();
      return static_cast<std::uint32_t>(
                 std::chrono::duration_cast<std::chrono::milliseconds>(now).count()) +
             offset_.load();
    });
  }
  // Hands back an empty source; without this the installed lambda would go on reading offset_ of a
  // destroyed pump.
  ~FastPump() override { SetTickSource({}); }
  // Returns at once instead of sleeping: a request to wait 50 ms moves the tick on by 50 and adds
  // 50 to waitedMs. maxWaitMs must not be negative, since it is cast to unsigned.
  bool ProcessEvents(int maxWaitMs) override {
    offset_ += static_cast<std::uint32_t>(maxWaitMs);
    waitedMs += static_cast<std::uint64_t>(maxWaitMs);
    return true;
  }
  // The sum of the waits asked for, not of time that passed. A test sets it to 0 between runs to
  // measure each one alone.
  std::uint64_t waitedMs = 0;

 private:
  // Never set back, unlike waitedMs, so that the tick does not jump backwards between two runs
  // with the same pump.
  std::atomic<std::uint32_t> offset_{0};
};

// ------------------------------------------------------------ one set

class CliOnSim : public OnSim {};

// Runs each reading command twice against the same set, once for people and once with --json, so
// both outputs are held to the same stored values.
TEST_F(CliOnSim, ReadCommandsShowTheWindowsTextsAndTheDecodedValues) {
  Start({1, 3});
  // Update and Set count by position in the chain, not by ID: in {1, 3} position 1 is the set with
  // ID 3. Position 0 keeps its defaults for the check at the end.
  Sim().Update(1, [](sim::DisplaySet& s) {
    s.version = "2.00XYZ-ab";
    s.mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    s.network = Octets("10.1.2.3", "255.255.0.0", "10.1.0.1", "1.1.1.1", "9.9.9.9");
    s.boards[5] = {5, 0};  // board 6 (IF): equalization 5
  });
  // The human lines are compared whole and in order, so spelling, blanks and the number of lines
  // are all part of what the tool promises.
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> lines;  // the human output, line by line
    // Takes the json by value because operator[] on a non-const object adds a null for a missing
    // key. The comparison then fails with a readable message, where a const object would have
    // undefined behaviour.
    std::function<void(json)> check;
  } cases[] = {
      {{"--id", "3", "version"},
       {"* MODEL:   Maristel 55 inch", "* VERSION: 2.00XYZ-ab", "CHECK THE VERSION..."},
       [](json j) { EXPECT_EQ(j.value("version", ""), "2.00XYZ-ab"); }},
      {{"get-ip", "--id", "3"},  // global options may follow the command
       {"* Get Network Configuration", "IP Address    10.1.2.3", "SubNet Mask   255.255.0.0",
        "Gate Way      10.1.0.1", "DNS Server0   1.1.1.1", "DNS Server1   9.9.9.9",
        "GET THE TCP/IP INFORMATION VALUES(IP)..."},
       [](json j) {
         // Pairs that start with a string become an object in nlohmann::json, so this compares all
         // five addresses at once and fails on an extra key as well as on a missing one.
         EXPECT_EQ(j["network"], json({{"ip", "10.1.2.3"},
                                       {"mask", "255.255.0.0"},
                                       {"gateway", "10.1.0.1"},
                                       {"dns0", "1.1.1.1"},
                                       {"dns1", "9.9.9.9"}}));
       }},
      {{"--id", "3", "mac"},
       {"* Get MAC Address", "MAC Address   00:1A:2B:3C:4D:5E",
        "GET THE TCP/IP INFORMATION VALUES(MAC)..."},
       [](json j) { EXPECT_EQ(j["mac"], "00:1A:2B:3C:4D:5E"); }},
      {{"--id", "3", "adjust-get", "--board", "6"},
       {"Local ID(Q/I, I/F)  6 (IF)", "De-Emphasis         0 (1000mVp-p /  0 Db)",
        "Equalization        5 (25 Db)", "GET DE-EMPHASIS/EQUALIZTION DATA..."},
       [](json j) {
         EXPECT_EQ(j["board"], 6);
         EXPECT_EQ(j["kind"], "IF");
         EXPECT_EQ(j["eq"], 5);
         EXPECT_EQ(j["eqText"], "5 (25 Db)");
       }},
  };
  for (const auto& c : cases) {
    const Outcome human = RunTool(c.args);
    EXPECT_EQ(human.code, kExitOk) << human.err;
    EXPECT_EQ(Lines(human.out), c.lines);
    // A copy, as the table is const and --json belongs to the second run only.
    auto args = c.args;
    args.push_back("--json");
    const Outcome machine = RunTool(args);
    EXPECT_EQ(machine.code, kExitOk) << machine.err;
    json j = machine.Json();
    EXPECT_EQ(j["exit"], 0);
    EXPECT_EQ(j["port"], "COM1");
    EXPECT_EQ(j["id"], 3);
    c.check(j);
  }
  // Catches a command that reached the wrong set or wrote something while it was supposed to read.
  EXPECT_EQ(Set(0).network, sim::DefaultNetwork()) << "ID 1 was never asked to change";
}

// A network write carries all five addresses in one frame, so a partial set-ip has to fetch the
// others first. The test checks both paths: three requests when something was left out, two when
// nothing was.
TEST_F(CliOnSim, SetIpReadsWhatWasNotGivenWritesAndReadsBack) {
  Start({1, 3});
  const Outcome r =
      RunTool({"--id", "3", "set-ip", "--ip", "192.168.0.77", "--dns1", "9.9.9.9", "--json"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  EXPECT_EQ(Set(1).network,
            Octets("192.168.0.77", "255.255.255.0", "192.168.0.1", "8.8.8.8", "9.9.9.9"))
      << "the mask, gateway and first DNS server stay as the module had them";
  const auto requests = Sim().Requests();
  // Must be an ASSERT: the lines below index the list and would run past its end if a request were
  // missing.
  ASSERT_EQ(requests.size(), 3u) << "read, write, read back";
  EXPECT_EQ(requests[0], BuildNetworkGetRequest(3));
  // Set(1).network has already been compared with the literal addresses, so using it here ties the
  // frame that was sent to that same known value.
  EXPECT_EQ(requests[1], BuildNetworkSetRequest(3, Set(1).network));
  EXPECT_EQ(requests[2], BuildNetworkGetRequest(3));
  json j = r.Json();
  // An empty array, not a missing key, says that the read-back agreed with what was written.
  EXPECT_EQ(j["differences"], json::array());
  EXPECT_EQ(j["readBack"]["ip"], "192.168.0.77");

  // Forgets the three requests of the first run, so that the count below covers the second run
  // alone.
  Sim().ClearRecord();
  const Outcome all = RunTool({"--id", "3", "set-ip", "--ip", "10.0.0.9", "--mask", "255.0.0.0",
                               "--gateway", "10.0.0.1", "--dns0", "10.0.0.2", "--dns1", "0.0.0.0"});
  ASSERT_EQ(all.code, kExitOk) << all.err;
  EXPECT_EQ(Sim().Requests().size(), 2u)
      << "with every address given there is nothing to read first";
  EXPECT_TRUE(Has(
      all.out,
      "SET THE TCP/IP INFORMATION VALUES(IP)...\nRead back: the module holds what was written."))
      << all.out;
}

// One --level option serves both kinds of board. For a QI board such as 1 or 2 it becomes
// de-emphasis, for an IF board such as 6 or 8 equalization, and the other value of the pair goes
// out as 0.
TEST_F(CliOnSim, AdjustSetSendsTheBoardKindsLevelAndZeroForTheOther) {
  Start({2});
  const struct {
    const char *board, *level;
    std::uint8_t eq, de;
  } cases[] = {{"2", "3", 0, 3}, {"6", "5", 5, 0}, {"8", "7", 7, 0}, {"1", "0", 0, 0}};
  for (const auto& c : cases) {
    // Needed on each pass, because the comparison below is with a list of exactly one frame.
    Sim().ClearRecord();
    const Outcome r = RunTool({"--id", "2", "adjust-set", "--board", c.board, "--level", c.level});
    ASSERT_EQ(r.code, kExitOk) << r.err;
    const auto b = static_cast<std::uint8_t>(std::stoi(c.board));
    // Comparing the whole list also shows that adjust-set neither reads before the write nor reads
    // back after it.
    EXPECT_EQ(Sim().Requests(), std::vector<Frame>{BuildAdjustSetRequest(2, b, c.eq, c.de)});
    // Boards are numbered from 1 but stored from 0: board 6 is boards[5].
    EXPECT_EQ(Set(0).boards[b - 1u].eq, c.eq);
    EXPECT_EQ(Set(0).boards[b - 1u].de, c.de);
    EXPECT_TRUE(Has(r.out, "SET DE-EMPHASIS/EQUALIZTION DATA...")) << r.out;
  }
}

// Holds the tool to checking its input before it touches the line: first with input that is wrong
// by itself, then with an address that turns out wrong only together with what the module holds.
TEST_F(CliOnSim, RefusedInputSendsNothing) {
  Start({1});
  const struct {
    std::vector<std::string> args;
    const char* reason;
  } cases[] = {
      {{"--id", "0", "version"}, "--id 0: Global IDs are 1 to 9"},
      {{"--id", "10", "mac"}, "Global IDs are 1 to 9"},
      {{"--id", "x", "mac"}, "--id"},
      {{"adjust-get", "--board", "9"}, "--board 9: boards are 1 to 8"},
      {{"adjust-set", "--board", "0", "--level", "0"}, "boards are 1 to 8"},
      {{"adjust-set", "--board", "2", "--level", "4"},
       "board 2 is a QI board; its de-emphasis level is 0 to 3"},
      {{"adjust-set", "--board", "6", "--level", "8"},
       "board 6 is an IF board; its equalization level is 0 to 7"},
      {{"adjust-set", "--board", "6", "--level", "-1"}, "equalization level is 0 to 7"},
      {{"adjust-set", "--board", "6"}, "--level is required"},
      {{"set-ip", "--ip", "192.168.0"}, "--ip: \"192.168.0\" is not an IPv4 address"},
      {{"set-ip", "--gateway", "192.168.0.300"}, "is not an IPv4 address"},
      {{"set-ip", "--mask", "255.0.255.0"}, "--mask 255.0.255.0 is not contiguous"},
      {{"set-ip", "--ip", "192.168.0.9", "--mask", "255.255.255.0", "--gateway", "192.168.5.1",
        "--dns0", "8.8.8.8", "--dns1", "8.8.4.4"},
       "gateway 192.168.5.1 is outside the subnet 192.168.0.0/24"},
      {{"set-ip", "--ip", "192.168.0.255", "--mask", "255.255.255.0", "--gateway", "192.168.0.1",
        "--dns0", "8.8.8.8", "--dns1", "8.8.4.4"},
       "broadcast address"},
      {{"set-ip"}, "give at least one of"},
      {{"--port", "LPT1", "version"}, "give a port name like COM3"},
      {{"--port", "COM61", "version"}, "COM1 to COM60"},
      {{"scan", "--ids", "0-3"}, "--ids"},
      {{"--id", "3", "scan"}, "--id does not apply to scan"},
      {{"frobnicate"}, "frobnicate"},
      {{}, "A subcommand is required"},
  };
  // The cases share one simulator and its record is not cleared between them, so the single check
  // after the loop catches a frame sent by any of them.
  for (const auto& c : cases) {
    const Outcome r = RunTool(c.args);
    EXPECT_EQ(r.code, kExitUsage) << c.reason;
    EXPECT_TRUE(Has(r.err, c.reason)) << "wanted: " << c.reason << "\ngot: " << r.err;
    // A refusal belongs on stderr alone; a script that reads stdout gets nothing it could take for
    // a result.
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  EXPECT_TRUE(Sim().Requests().empty());
  EXPECT_EQ(Set(0).network, sim::DefaultNetwork());

  // Refused after the read: the rest of the settings make the change wrong.
  const Outcome r = RunTool({"set-ip", "--ip", "10.0.0.5", "--json"});
  EXPECT_EQ(r.code, kExitUsage);
  EXPECT_TRUE(Has(r.err,
                  "gateway 192.168.0.1 is outside the subnet 10.0.0.0/24 (settings not given were "
                  "read from ID 1)"))
      << r.err;
  EXPECT_EQ(Sim().Requests(), std::vector<Frame>{BuildNetworkGetRequest(1)})
      << "only the read went out";
  // With --json a refused command still prints its object, so a caller can parse stdout whatever
  // the outcome.
  EXPECT_EQ(r.Json()["exitName"], "usage");
}

// Pairs an injected fault with a command and checks the exit code and both texts. The same fault
// gives different dialog texts depending on the command, which is why nak and silent appear more
// than once.
TEST_F(CliOnSim, EachFailureKindHasItsExitCodeAndTheWindowsTexts) {
  // The set-ip case gives all five addresses so that no read goes out first and the single fault
  // meets the write. factory-mode carries --yes, as it would otherwise be declined before anything
  // was sent.
  const struct {
    const char* fault;
    std::vector<std::string> args;
    int code;
    const char* status;
    const char* dialog;
  } cases[] = {
      {"silent", {"version"}, kExitTimeout, "TIMED OUT...", "Check the 'Cable connection'..."},
      {"nak",
       {"set-ip", "--ip", "192.168.0.20", "--mask", "255.255.255.0", "--gateway", "192.168.0.1",
        "--dns0", "8.8.8.8", "--dns1", "8.8.4.4"},
       kExitNak,
       "INVALID COMAND...",
       "Check the SET..."},
      {"nak", {"version"}, kExitNak, "INVALID COMAND...", "Check the IP Board..."},
      {"checkerror", {"mac"}, kExitCheckError, "CHECK-SUM ERROR...", "Retry again..."},
      {"hangup", {"get-ip"}, kExitReadError, "ERROR...", "Unkonwn Error..."},
      {"length:4", {"adjust-get", "--board", "3"}, kExitReadError, "ERROR...", "Unkonwn Error..."},
      {"nak",
       {"adjust-set", "--board", "6", "--level", "2"},
       kExitNak,
       "INVALID COMAND...",
       "Check the SET(or Power-On)..."},
      {"silent",
       {"power-off"},
       kExitTimeout,
       "TIMED OUT...",
       "Check the 'Cable connection'(Power off if the state does not work)..."},
      {"nak", {"--yes", "factory-mode"}, kExitNak, "INVALID COMAND...", "Check the SET..."},
  };
  for (const auto& c : cases) {
    for (const bool asJson : {false, true}) {
      // A new simulator for each run: an injected fault is used up after one request, and a
      // hang-up must not reach into the next case.
      Start({1});
      Inject(c.fault);
      auto args = c.args;
      if (asJson) args.push_back("--json");
      const Outcome r = RunTool(args);
      EXPECT_EQ(r.code, c.code) << c.fault << " " << c.args[0] << "\n" << r.err;
      // The status line and the dialog line must follow each other directly. They go to stderr in
      // JSON mode too, so the check is the same for both.
      EXPECT_TRUE(Has(r.err, std::string(c.status) + "\n" + c.dialog + "\n")) << r.err;
      if (asJson) {
        json j = r.Json();
        EXPECT_EQ(j["exit"], c.code);
        EXPECT_EQ(j["dialog"], c.dialog);
      }
    }
  }
}

// Each way a port can fail to open has its own reason, but all share one exit code, so a script
// looks at the code and a person at the text.
TEST_F(CliOnSim, PortErrorsSayWhy) {
  Start({1});
  TempDir dir;
  const std::string notATty = dir.File("plain-file");
  // The unnamed stream is destroyed at the end of the statement, which closes the file, so its
  // content is on disk before the tool looks at it.
  std::ofstream(notATty) << "x";
  // COM1 is listed again because the tool looks names up in this map during the test. COM7 is left
  // out on purpose, COM2 leads to no device and COM4 to a plain file.
  corvant::test::ScopedDeviceMap map("COM1 " + Sim().SlavePath() +
                                     "\nCOM2 /dev/corvant-no-such-device\nCOM4 " + notATty + "\n");
  // A second descriptor on the simulator's terminal plays the other program. O_NOCTTY keeps the
  // terminal from becoming the controlling one of the test process, and O_NONBLOCK keeps the open
  // from waiting for a carrier.
  const int holder = ::open(Sim().SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(holder, 0);
  const struct {
    std::vector<std::string> args;
    const char* reason;
    bool hold;
  } cases[] = {
      {{"--port", "COM7", "version"},
       "cannot open COM7: no such port in the serial device map",
       false},
      {{"--port", "COM2", "version"},
       "cannot open COM2 (/dev/corvant-no-such-device): device missing",
       false},
      {{"--port", "COM4", "version"}, "not a serial device", false},
      {{"--port", "COM1", "scan"}, "busy: another program holds the port", true},
  };
  for (const auto& c : cases) {
    if (c.hold) {
      // flock belongs to the open file description, not to the process, so this lock also stands
      // in the way of the tool, although it runs in the same process.
      ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    }
    auto args = c.args;
    args.push_back("--json");
    const Outcome r = RunTool(args);
    // Released before the checks, so the lock covers no more than the one run that needs it.
    if (c.hold) flock(holder, LOCK_UN);
    EXPECT_EQ(r.code, kExitPort) << r.err;
    EXPECT_TRUE(Has(r.err, c.reason)) << "wanted: " << c.reason << "\ngot: " << r.err;
    EXPECT_EQ(r.Json()["exitName"], "port-error");
  }
  ::close(holder);
  // Covers the busy case as well: the port was there and working, but no byte may go out on a line
  // someone else holds.
  EXPECT_TRUE(Sim().Requests().empty());
}

// --port takes a device path as well as a COM name. The result shows which way it went: a path
// found in the map is reported by its COM name, any other by the path itself.
TEST_F(CliOnSim, ADevicePathFindsItsComNameOrIsOpenedAsItIs) {
  Start({1});
  TempDir dir;
  {
    // Named in the map under COM3: that name is used.
    corvant::test::ScopedDeviceMap map("COM3 " + Sim().SlavePath() + "\n");
    const Outcome r = RunTool({"--port", Sim().SlavePath(), "version", "--json"});
    EXPECT_EQ(r.code, kExitOk) << r.err;
    EXPECT_EQ(r.Json()["port"], "COM3");
  }
  {
    // Not in the map: opened as it is, with no private map and no change
    // to the environment.
    corvant::test::ScopedDeviceMap map("COM1 /dev/ttyS0\n");
    // Copied into strings, because the pointer getenv returns may stop being valid once the
    // environment changes. The map variable must be set at this point, as a string cannot be built
    // from null.
    const std::string mapBefore = getenv(kSerialMapVariable);
    // Unset and empty are treated alike here; in both cases the variable is removed again after
    // the run.
    const std::string tmpBefore = getenv("TMPDIR") ? getenv("TMPDIR") : "";
    // Points temporary files to an empty directory, so that any file the tool made and left there
    // would show up in the check below.
    setenv("TMPDIR", dir.path.c_str(), 1);
    const Outcome r = RunTool({"--port", Sim().SlavePath(), "mac", "--json"});
    if (tmpBefore.empty())
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", tmpBefore.c_str(), 1);
    EXPECT_EQ(r.code, kExitOk) << r.err;
    json j = r.Json();
    EXPECT_EQ(j["port"], Sim().SlavePath());
    EXPECT_EQ(j["device"], Sim().SlavePath());
    // The tool runs in the test's own process, so a change it made to the environment would last
    // and be seen here.
    EXPECT_EQ(getenv(kSerialMapVariable), mapBefore);
    EXPECT_TRUE(fs::is_empty(dir.path)) << "no private map is made";
  }
  // One request from each block, version and then mac, so both ways of naming the port reached the
  // same simulator.
  EXPECT_EQ(Sim().Requests().size(), 2u);
}

// A command that asks first may go ahead on --yes or on a typed yes. Input that ends without an
// answer counts as no, and without a terminal the question is not even put.
TEST_F(CliOnSim, ConfirmationsComeFromYesOrTheTerminalAndNothingElse) {
  const struct {
    std::vector<std::string> args;
    // Filled in member order: {"n\n", true} is the typed input and then inTerminal. Plain {} means
    // no input and no terminal, the situation of a script.
    RunOptions run;
    int code;
    const char* said;  // on stderr
  } cases[] = {
      {{"default-ip"}, {}, kExitDeclined, "no terminal to ask on; add --yes"},
      {{"default-ip"},
       {"n\n", true},
       kExitDeclined,
       "go back to the module's defaults.\nAre you sure? [y/N] "},
      {{"default-ip"}, {"", true}, kExitDeclined, "Are you sure? [y/N] "},
      {{"default-ip"}, {"y\n", true}, kExitOk, "Are you sure? [y/N] "},
      {{"default-ip", "--yes"}, {}, kExitOk, ""},
      {{"factory-mode"}, {}, kExitDeclined, "no terminal to ask on; add --yes"},
      {{"factory-mode"},
       {"no\n", true},
       kExitDeclined,
       "is put into factory mode.\nAre you sure? [y/N] "},
      {{"factory-mode"}, {"yes\n", true}, kExitOk, "Are you sure? [y/N] "},
      {{"-y", "factory-mode"}, {}, kExitOk, ""},
  };
  for (const auto& c : cases) {
    // Each case needs a set nobody has touched, as the accepted ones change its network or its
    // mode.
    Start({1});
    // Moves the network away from the defaults. Otherwise default-ip would leave the set looking
    // as before, and neither success nor refusal could be told from its state.
    Sim().Update(0, [](sim::DisplaySet& s) {
      s.network = Octets("10.0.0.2", "255.0.0.0", "10.0.0.1", "0.0.0.0", "0.0.0.0");
    });
    const Outcome r = RunTool(c.args, c.run);
    EXPECT_EQ(r.code, c.code) << c.args[0] << " " << c.run.input << "\n" << r.err;
    EXPECT_TRUE(Has(r.err, c.said)) << r.err;
    if (c.code == kExitOk) {
      // An accepted command is one frame and no more, with no read before it or after it.
      ASSERT_EQ(Sim().Requests().size(), 1u);
      // args[0] may also be "-y", which lands in the else branch. That is right, as the only case
      // that starts so is factory-mode.
      if (c.args[0] == "default-ip") {
        EXPECT_EQ(Set(0).network, sim::DefaultNetwork());
        EXPECT_TRUE(Has(r.out, "SET THE TCP/IP INFORMATION DEFAULT VALUES(IP)...")) << r.out;
      } else {
        EXPECT_TRUE(Set(0).factoryMode);
        EXPECT_TRUE(Has(r.out, "FACTORY MODE...")) << r.out;
      }
    } else {
      EXPECT_TRUE(Sim().Requests().empty()) << "declined: nothing sent";
      EXPECT_FALSE(Set(0).factoryMode);
      EXPECT_NE(Set(0).network, sim::DefaultNetwork());
    }
  }
}

// After a power command succeeds, the tool waits through its event pump before it returns.
// FastPump makes the wait pass at once and counts it, so the test can check its length without
// spending the time.
TEST_F(CliOnSim, PowerCommandsWaitOnlyAfterSuccess) {
  Start({4});
  // Starts the set switched off, so that powerOn being true below is the work of the command.
  Sim().Update(0, [](sim::DisplaySet& s) { s.powerOn = false; });
  FastPump pump;
  RunOptions run;
  run.pump = &pump;
  Outcome r = RunTool({"--id", "4", "power-on"}, run);
  EXPECT_EQ(r.code, kExitOk) << r.err;
  EXPECT_TRUE(Set(0).powerOn);
  EXPECT_EQ(Lines(r.out), std::vector<std::string>{"POWER ON..."});
  // The tick also runs on real time, which may cover a few ms of the wait.
  EXPECT_GE(pump.waitedMs, 14500u);

  // The pump is shared by the three runs; without the reset each sum would include the waits
  // before it.
  pump.waitedMs = 0;
  r = RunTool({"--id", "4", "power-off"}, run);
  EXPECT_EQ(r.code, kExitOk) << r.err;
  EXPECT_FALSE(Set(0).powerOn);
  EXPECT_GE(pump.waitedMs, 1500u);
  // Together with the line above this brackets the wait after power-off: 1500 to 2000 ms, both
  // ends allowed. The lower end leaves room for real time passing on the tick.
  EXPECT_LT(pump.waitedMs, 2001u);

  pump.waitedMs = 0;
  // Good for one request only, which is the power-on that follows.
  Inject("nak");
  r = RunTool({"--id", "4", "power-on"}, run);
  EXPECT_EQ(r.code, kExitNak);
  EXPECT_TRUE(Has(r.err, "Check the IP Board(Power on if the state does not work)...")) << r.err;
  // Exactly zero, not just little: nobody should sit through a warm-up for a set that did not take
  // the command.
  EXPECT_EQ(pump.waitedMs, 0u) << "a failure is reported at once";
}

// With --trace the frames go to stderr and the JSON stays alone on stdout. The expected lines are
// made with the same HexLine function, so the trace is held to that exact text.
TEST_F(CliOnSim, TraceShowsTheWindowsLogLinesWithTimeAndLatency) {
  Start({3});
  const Outcome r = RunTool({"--id", "3", "--trace", "version", "--json"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  const Frame request = BuildVersionRequest(3);
  // Builds the reply the simulator should give: one leading byte and then the ten characters of
  // its default version, 1.05ABCDEF.
  const Frame reply =
      sim::BuildFrame(kCmdVersion, {0x30, '1', '.', '0', '5', 'A', 'B', 'C', 'D', 'E', 'F'});
  const std::string tx = HexLine("Version Check Command >> ", request.data(), request.size());
  const std::string rx = HexLine("", reply.data(), reply.size());
  const auto lines = Lines(r.err);
  // One line out and one line in. An ASSERT, since both are indexed below.
  ASSERT_EQ(lines.size(), 2u) << r.err;
  // The tx line has eleven blanks after its label, while the rx line shows a latency there. The
  // literal is in two pieces that the language joins into one pattern.
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d\d:\d\d:\d\d\.\d\d\d tx {11})"
                                                    ".*")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\d\d:\d\d:\d\d\.\d\d\d rx +\d+\.\d ms .*)")))
      << lines[1];
  // Compares the tail of the line only, as the time in front changes from run to run. A line
  // shorter than tx would make the offset wrap around and substr throw, which fails the test as
  // well.
  EXPECT_EQ(lines[0].substr(lines[0].size() - tx.size()), tx)
      << "the line exactly, trailing blank included";
  EXPECT_EQ(lines[1].substr(lines[1].size() - rx.size()), rx);
  // The JSON carries the same two texts without time stamps, and the latency as a number of its
  // own.
  json x = r.Json()["steps"][0]["exchanges"][0];
  EXPECT_EQ(x["tx"], tx);
  EXPECT_EQ(x["rx"], rx);
  EXPECT_GE(x["latencyMs"].get<double>(), 0.0);

  // With no reply there is no rx frame to show, so the trace has to say so in words; otherwise the
  // tx line would seem to be the end of the log.
  Inject("silent");
  const Outcome t = RunTool({"--id", "3", "--trace", "mac"});
  EXPECT_EQ(t.code, kExitTimeout);
  EXPECT_TRUE(Has(t.err, "MAC Address(Get) >> 02 33 01 30 99 03 \n")) << t.err;
  EXPECT_TRUE(Has(t.err, "(no complete reply: rcTimeout)")) << t.err;
}

// Modules we have not met, each shaping its answers its own way per kind
// of request: within one run, after queries, writes are acknowledged and
// read back, levels written, every set of a chain found, and no answer is
// set aside.
TEST_F(CliOnSim, WorksAgainstModulesThatShapeEachKindOfAnswerTheirOwnWay) {
  // Each string is one module: commas inside the quotes join several traits, commas between
  // strings separate the modules.
  for (const char* traits :
       {"ack-writes", "board-global-address", "power-plain", "factory-xor", "nak-any-close",
        "fixed-address", "check-xor,no-etx", "code:31=default-ip,code:52=adjust-set,code:32=set-ip",
        "ack-writes,board-global-address,fixed-address=version", "random:1", "random:2",
        "random:3"}) {
    // Adds the traits to every failure message in this pass; without it a failure would not say
    // which module caused it.
    SCOPED_TRACE(traits);
    sim::Options options;
    options.sets = sim::MakeChain({1, 2});
    // Every string in the list has to be one ParsePersonality accepts, because its result is
    // dereferenced directly.
    options.module = *sim::ParsePersonality(traits, nullptr);
    Start(options);
    // Addressed to ID 2, the second set of the chain, so an answer that does not name its sender
    // properly matters here.
    const Outcome set = RunTool({"--id", "2", "--trace", "set-ip", "--ip", "192.168.0.77", "--json"});
    ASSERT_EQ(set.code, kExitOk) << set.err;
    EXPECT_EQ(set.Json()["readBack"]["ip"], "192.168.0.77");
    EXPECT_EQ(set.Json()["differences"], json::array());
    const Outcome level =
        RunTool({"--id", "2", "--trace", "adjust-set", "--board", "6", "--level", "3"});
    EXPECT_EQ(level.code, kExitOk) << level.err;
    // Looks at what the set really holds, not only at what the tool reports.
    EXPECT_EQ(Set(1).boards[5].eq, 3);
    // Asks for one ID more than the chain has. The missing ID 3 must not turn the result into a
    // failure, and sets[1] is ID 2.
    const Outcome scan = RunTool({"--trace", "scan", "--ids", "1-3", "--json"});
    EXPECT_EQ(scan.code, kExitOk) << scan.err;
    EXPECT_EQ(scan.Json()["sets"][1]["state"], "answering");
    // All three runs have --trace on, so an answer the tool dropped would leave this phrase on
    // stderr.
    for (const Outcome* o : {&set, &level, &scan})
      EXPECT_FALSE(Has(o->err, "set aside")) << o->err;
  }
}

// Crosses nine line faults with four reading commands, 36 runs. It does not fix which result each
// pair gives, only that the tool ends in an orderly way and that its JSON agrees with its exit
// code.
TEST_F(CliOnSim, WhateverTheLineBringsTheToolEndsWithADocumentedCodeAndValidJson) {
  const char* faults[] = {"garbage", "stray",    "split",     "oversize", "oversize:124",
                          "short",   "length:0", "length:30", "hangup:1"};
  const std::vector<std::vector<std::string>> commands = {
      {"version"}, {"get-ip"}, {"adjust-get", "--board", "1"}, {"scan", "--ids", "1"}};
  // Codes for usage, port, file and declined are left out: the input and the port are good here,
  // so one of those would be a wrong answer.
  const int documented[] = {kExitOk,         kExitTimeout,   kExitNak,
                            kExitCheckError, kExitReadError, kExitMismatch};
  for (const char* fault : faults) {
    for (const auto& command : commands) {
      sim::Options options;
      options.sets = sim::MakeChain({1});
      // The length 9 is needed because the text starts with a zero byte, where a plain C string
      // would end. It counts the zero, the line feed, 0xFF, the quote, the backslash, the escape
      // and the three characters [2J.
      options.sets[0].version = std::string("\x00\n\xFF\"\\\x1B[2J", 9);
      Start(options);
      Inject(fault);
      auto args = command;
      args.push_back("--json");
      const Outcome r = RunTool(args);
      EXPECT_NE(std::find(std::begin(documented), std::end(documented), r.code),
                std::end(documented))
          << fault << " " << command[0] << ": " << r.code;
      // Json() records a failure by itself when stdout does not parse, so this line checks
      // validity as well as the value.
      EXPECT_EQ(r.Json()["exit"], r.code) << fault << " " << command[0];
    }
  }
  // The version's odd bytes: one character each in JSON, escaped on a terminal.
  sim::Options options;
  options.sets = sim::MakeChain({1});
  // Ten bytes: six in the first piece and four in the second. The literal is split because a hex
  // escape takes every hex digit that follows, and \x1B would swallow the A, B, C and D.
  options.sets[0].version = std::string(
      "1\x00\n\xE9\"\x1B"
      "ABCD",
      10);
  Start(options);
  // The expected text has no zero byte, and 0xE9 has become the two UTF-8 bytes C3 A9, as JSON
  // text must be UTF-8.
  EXPECT_EQ(RunTool({"version", "--json"}).Json()["version"],
            "1\n\xC3\xA9\"\x1B"
            "ABCD");
  const Outcome human = RunTool({"version"});
  // For people, the line feed and the escape character are written out as \x0A and \x1B, so they
  // cannot break the line or steer the terminal. The accented letter is printed as it is.
  EXPECT_TRUE(Has(human.out, "* VERSION: 1\\x0A\xC3\xA9\"\\x1BABCD\n")) << human.out;
}

// ------------------------------------------------------------ the chain

TEST_F(CliOnSim, ScanFindsTheAnsweringSetsAndTellsSilentFromFailing) {
  Start({2, 5});
  Outcome r = RunTool({"scan"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  const auto lines = Lines(r.out);
  // A heading, one row for each of the nine IDs and a summary. With the heading at 0, lines[n] is
  // the row of ID n.
  ASSERT_EQ(lines.size(), 11u) << r.out;
  EXPECT_EQ(lines[0], "ID  STATE      VERSION     MAC                NOTE");
  // Compared whole, so a silent row ends after its state with no blanks for the empty columns.
  EXPECT_EQ(lines[1], " 1  silent");
  EXPECT_EQ(lines[2], " 2  answering  1.05ABCDEF  02:43:56:00:02:01");
  EXPECT_EQ(lines[5], " 5  answering  1.05ABCDEF  02:43:56:00:05:02");
  EXPECT_EQ(lines[9], " 9  silent");
  EXPECT_EQ(lines[10], "2 answering, 7 silent, 0 failing");
  EXPECT_TRUE(r.err.empty()) << "no progress line when stderr is not a terminal: " << r.err;

  // The same MAC on two IDs is flagged on both; a NAK makes a set failing.
  const sim::Mac first = Set(0).mac;
  // The simulator gives each set a MAC of its own, so a duplicate has to be made by hand.
  Sim().Update(1, [&](sim::DisplaySet& s) { s.mac = first; });
  // Falls on the first request of the next run, which goes to ID 2. The later runs find it used up
  // and see ID 2 answering.
  Inject("nak");
  RunOptions terminal;
  terminal.errTerminal = true;
  r = RunTool({"scan", "--ids", "2,5,7", "--json"}, terminal);
  // ID 5 answered, but one failing set is enough to decide the exit code.
  EXPECT_EQ(r.code, kExitNak);
  // A carriage return would mean a progress line. Here stderr is a terminal, so it is --json that
  // has to suppress it.
  EXPECT_FALSE(Has(r.err, "\r")) << "no progress in JSON: " << r.err;
  const Outcome live = RunTool({"scan", "--ids", "2,5,7"}, terminal);
  // Progress stays on one line: the return goes back to its start and the escape sequence clears
  // what was there before the new text.
  EXPECT_TRUE(Has(live.err, "\r\033[Kscan: ID 2 (1 of 3), version, ")) << live.err;
  json j = r.Json();
  EXPECT_EQ(j["sets"][0]["state"], "failing");
  EXPECT_EQ(j["sets"][0]["failure"]["kind"], "nak");
  EXPECT_EQ(j["sets"][0]["failure"]["status"], "Invalid Comand...");
  EXPECT_EQ(j["sets"][1]["state"], "answering");
  EXPECT_EQ(j["sets"][2]["state"], "silent");

  r = RunTool({"scan", "--ids", "2,5", "--json"});
  EXPECT_EQ(r.code, kExitOk) << "a shared MAC is flagged, not a failure of the scan";
  j = r.Json();
  // Each set lists the others that share its MAC, not itself, while duplicateMacs has one entry
  // with all the IDs.
  EXPECT_EQ(j["sets"][0]["sameMacAs"], json::array({5}));
  EXPECT_EQ(j["sets"][1]["sameMacAs"], json::array({2}));
  EXPECT_EQ(j["duplicateMacs"][0]["ids"], json::array({2, 5}));
  r = RunTool({"scan", "--ids", "2,5"});
  EXPECT_TRUE(Has(r.out, "02:43:56:00:02:01  SAME MAC AS ID 5")) << r.out;

  r = RunTool({"scan", "--ids", "1,3"});
  // Neither ID is on the chain. A few silent IDs are normal in a scan, but if all are silent the
  // cable is the likelier cause, so this ends as a timeout.
  EXPECT_EQ(r.code, kExitTimeout) << "nothing answered";
  EXPECT_TRUE(Has(r.err, "no set answered")) << r.err;
}

// A wall of three sets with gaps between the IDs. Positions 0, 1 and 2 stand for IDs 2, 5 and 7 in
// the tests below, which keeps a mix-up of position and ID from passing unnoticed.
class WallOnSim : public OnSim {
 protected:
  void SetUp() override { Start({2, 5, 7}); }
  // Googletest builds a new fixture for each test, so every test has an empty directory of its
  // own.
  TempDir dir;
};

// Takes one wall through the whole cycle. The file from plan goes into apply, the state is saved
// with snapshot, changed behind the tool's back, found by diff and put back by applying the
// snapshot.
TEST_F(WallOnSim, PlanApplySnapshotDiffAndApplyBackRoundTrip) {
  const std::string plan = dir.File("plan.json"), snap = dir.File("wall.json");
  // Addresses are handed out one after the other in the order of the IDs, without regard to the
  // gaps: ID 2 gets .21, ID 5 gets .22 and ID 7 gets .23.
  Outcome r = RunTool({"plan", "--base", "192.168.10.21", "--mask", "255.255.255.0", "--gateway",
                       "192.168.10.1", "--dns0", "192.168.10.2", "--dns1", "0.0.0.0", "--ids",
                       "2,5,7", "-o", plan});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  EXPECT_TRUE(Sim().Requests().empty()) << "planning sends nothing";

  r = RunTool({"apply", plan});
  ASSERT_EQ(r.code, kExitOk) << r.err << r.out;
  EXPECT_EQ(Set(1).network,
            Octets("192.168.10.22", "255.255.255.0", "192.168.10.1", "192.168.10.2", "0.0.0.0"));
  // The dash in the boards column is there because a plan holds network settings only.
  EXPECT_TRUE(Has(r.out, " 5  ok       -       changed\n")) << r.out;

  // Some levels, then the snapshot of everything.
  ASSERT_EQ(RunTool({"--id", "5", "adjust-set", "--board", "3", "--level", "2"}).code, kExitOk);
  // Board 8 is an IF board, so its level is stored as equalization, while board 3 of ID 5 got a
  // de-emphasis. The snapshot thus has one of each to keep.
  ASSERT_EQ(RunTool({"--id", "7", "adjust-set", "--board", "8", "--level", "6"}).code, kExitOk);
  // Copies of the sets as they are now, to compare with after the restore at the end.
  const std::vector<sim::DisplaySet> planned = {Set(0), Set(1), Set(2)};
  r = RunTool({"snapshot", "--ids", "2,5,7", snap, "--json"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  EXPECT_EQ(r.Json()["ids"], json::array({2, 5, 7}));
  std::string why;
  // Read with the tool's own parser, which proves the snapshot is a file that diff and apply can
  // take.
  const auto wall = ParseWall(Slurp(snap), &why);
  ASSERT_TRUE(wall) << why;
  ASSERT_EQ(wall->sets.size(), 3u);
  EXPECT_EQ(wall->sets[1].mac, Set(1).mac);
  EXPECT_EQ(wall->sets[1].version, "1.05ABCDEF");
  // The entry stands at its number minus one and also carries the number: index 2 holds board 3
  // with level 2.
  EXPECT_EQ(wall->sets[1].boards[2], (BoardLevel{3, 2}));
  EXPECT_EQ(wall->sets[2].boards[7], (BoardLevel{8, 6}));

  // Run before anything is changed, to show that a fresh snapshot has no differences against the
  // wall it came from.
  r = RunTool({"diff", snap});
  EXPECT_EQ(r.code, kExitOk) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "The wall matches")) << r.out;

  // Someone changes the wall.
  Sim().Update(1, [](sim::DisplaySet& s) {
    s.network[3] = 99;
    s.boards[2].de = 0;
  });
  Sim().Update(2, [](sim::DisplaySet& s) {
    s.boards[0].eq = 4;
  });  // a QI board holding an equalization level
  r = RunTool({"diff", snap, "--json"});
  EXPECT_EQ(r.code, kExitMismatch);
  json j = r.Json();
  EXPECT_EQ(j["sets"][0]["result"], "same");
  EXPECT_EQ(j["sets"][1]["result"], "differs");
  // Compares the complete list, so it also shows that nothing else is reported and that the
  // network comes before the boards.
  EXPECT_EQ(
      j["sets"][1]["differences"],
      json::parse(R"([{"what": "network ip", "expected": "192.168.10.22", "found": "192.168.10.99"},
                            {"what": "board 3 de-emphasis", "expected": "2", "found": "0"}])"));
  EXPECT_EQ(j["sets"][2]["differences"][0]["what"], "board 1 equalization");
  r = RunTool({"diff", snap});
  // Seven of the eight boards still match, as only board 3 was changed.
  EXPECT_TRUE(Has(r.out, " 5  differs  7/8     differs\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "  ID 5  network ip              192.168.10.22  ->  192.168.10.99\n"))
      << r.out;

  // Putting it back.
  r = RunTool({"apply", snap});
  // Must also bring the equalization on board 1 of ID 7 back to 0. That works because a level is
  // written as a pair, with the unused half sent as 0.
  EXPECT_EQ(r.code, kExitOk) << r.out << r.err;
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(Set(i).network, planned[i].network) << i;
    for (std::size_t b = 0; b < 8; ++b) {
      EXPECT_EQ(Set(i).boards[b].eq, planned[i].boards[b].eq) << i << " " << b;
      EXPECT_EQ(Set(i).boards[b].de, planned[i].boards[b].de) << i << " " << b;
    }
  }
  EXPECT_EQ(RunTool({"diff", snap}).code, kExitOk);
}

// First checks the printed frames against literal bytes, then applies the same file for real and
// looks for the same frames in what the simulator received.
TEST_F(WallOnSim, DryRunPrintsTheFramesItWouldSendAndSendsNothing) {
  const std::string file = dir.File("wall.json");
  std::ofstream(file) << R"({"format": "corvant-wall/1", "sets": [
      {"id": 5, "network": {"ip": "192.168.0.10", "mask": "255.255.255.0", "gateway": "192.168.0.1",
                            "dns0": "10.0.0.1", "dns1": "10.0.0.2"},
       "boards": [{"board": 2, "de": 3}, {"board": 6, "eq": 5}]}]})";
  const Outcome dry = RunTool({"apply", "--dry-run", file});
  ASSERT_EQ(dry.code, kExitOk) << dry.err;
  EXPECT_TRUE(Sim().Requests().empty());
  const auto lines = Lines(dry.out);
  // The set's heading, six frames and the closing line.
  ASSERT_EQ(lines.size(), 8u) << dry.out;
  EXPECT_EQ(lines.front(), "ID 5");
  EXPECT_EQ(lines.back(), "Dry run: nothing was sent.");
  EXPECT_EQ(lines[1],
            "  Ethernet Setting(Set) >> 02 31 17 50 01 C0 A8 00 0A FF FF FF 00 C0 A8 00 01 0A 00 "
            "00 01 0A 00 "
            "00 02 00 6F 03 ");
  // Board 2 is a QI board, so equalization goes out as 00 and de-emphasis as 03.
  EXPECT_EQ(lines[3], "  Adjust SET >> 02 51 03 52 00 03 54 03 ");

  // The real run reads each part first; where it writes, it sends exactly
  // what the dry run printed, in that order.
  ASSERT_EQ(RunTool({"apply", file}).code, kExitOk);
  const auto sent = Sim().Requests();
  std::vector<std::string> sentLines;
  for (const Frame& f : sent) {
    // Reading and writing the network share one command code and differ in the byte at index 4,
    // whereas the board levels have a code for each direction.
    const bool set = (f[1] == kCmdNetwork && f[4] == 0x01) || f[1] == kCmdAdjustSet;
    const bool get = !set && (f[1] == kCmdNetwork || f[1] == kCmdAdjustGet);
    const char* label = f[1] == kCmdNetwork ? (set ? "Ethernet Setting(Set) >> " : "Ethernet Setting(Get) >> ")
                                            : (set ? "Adjust SET >> " : "Adjust GET >> ");
    // Builds the line exactly as the dry run prints it, two blanks of indent included. Frames of
    // other commands are passed over.
    if (set || get) sentLines.push_back("  " + HexLine(label, f.data(), f.size()));
  }
  // Moves forward only, so the printed frames must turn up in the same order, while the extra
  // reads of the real run are stepped over.
  std::size_t next = 0;
  // The bounds leave out the heading at index 0 and the closing line. Once a frame is not found,
  // next stays at the end and the remaining lines fail too.
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    while (next < sentLines.size() && sentLines[next] != lines[i]) ++next;
    EXPECT_LT(next, sentLines.size()) << "not sent in order: " << lines[i];
  }
}

// Separates two kinds of trouble. A file with an error is refused as a whole before anything is
// sent, but a set that fails during the run does not stop the sets after it.
TEST_F(WallOnSim, ApplyAndDiffRefuseBadFilesAndReportFailingSets) {
  const std::string bad = dir.File("bad.json"), good = dir.File("good.json");
  // Set 2 is valid and comes first, so a tool that checked each set only when it got there would
  // already have written it.
  std::ofstream(bad) << R"({"format": "corvant-wall/1", "sets": [
      {"id": 2, "boards": [{"board": 2, "de": 3}]},
      {"id": 5, "boards": [{"board": 6, "eq": 9}]}]})";
  Outcome r = RunTool({"apply", bad});
  EXPECT_EQ(r.code, kExitUsage);
  EXPECT_TRUE(Has(r.err, "ID 5: board 6 is an IF board: equalization level 9 is outside 0-7"))
      << r.err;
  EXPECT_TRUE(Has(r.err, "cannot be applied; nothing was sent")) << r.err;
  EXPECT_TRUE(Sim().Requests().empty()) << "not even the valid set 2 is written";

  // Replaces the content. The comma before the closing brace is what makes it invalid JSON.
  std::ofstream(bad, std::ios::trunc)
      << "{\"format\": \"corvant-wall/1\", \"sets\": [{\"id\": 2,}]}";
  r = RunTool({"diff", bad});
  EXPECT_EQ(r.code, kExitUsage);
  EXPECT_TRUE(Has(r.err, "bad.json: not valid JSON: parse error at line 1")) << r.err;
  r = RunTool({"apply", dir.File("missing.json"), "--json"});
  // A file that cannot be read has its own code, apart from the usage code for one that can be
  // read but is wrong.
  EXPECT_EQ(r.code, kExitFile);
  EXPECT_EQ(r.Json()["exitName"], "file-error");
  EXPECT_TRUE(Sim().Requests().empty());

  // ID 2 rejects the write; ID 9 is not on the chain.
  std::ofstream(good) << R"({"format": "corvant-wall/1", "sets": [
      {"id": 2, "boards": [{"board": 1, "de": 1}]},
      {"id": 5, "boards": [{"board": 1, "de": 1}]},
      {"id": 9, "boards": [{"board": 1, "de": 1}]}]})";
  // Used up on ID 2, the first set in the file, which leaves ID 5 free to succeed.
  Inject("nak");
  r = RunTool({"apply", good, "--json"});
  // ID 9 fails later with a timeout, but the code of the earlier failure is kept.
  EXPECT_EQ(r.code, kExitNak) << "the first failure seen";
  json j = r.Json();
  EXPECT_EQ(j["sets"][0]["result"], "nak");
  EXPECT_EQ(j["sets"][1]["result"], "changed");
  EXPECT_EQ(j["sets"][2]["result"], "timeout");
  // The step in brackets tells how far it got: apply starts by reading the board level, so an
  // absent set fails there before anything is written. diff asks for the version first, and the
  // text below names that step instead.
  EXPECT_EQ(j["sets"][2]["failure"],
            "TIMED OUT... Check the 'Cable connection'(or Power-On)... (adjust-get)");
  EXPECT_EQ(Set(1).boards[0].de, 1);

  r = RunTool({"diff", good});
  EXPECT_EQ(r.code, kExitTimeout) << r.out;
  EXPECT_TRUE(
      Has(r.out,
          " 9  -        -       timeout: TIMED OUT... Check the 'Cable connection'... (version)"))
      << r.out;
}

// A module with a fixed address byte whose answers all come late, ID 1's
// read-back so late that it lands in ID 2's first read, where nothing tells
// it from ID 2's own answer: apply reads again on a quiet line before it
// decides, so ID 2, which holds another level, is written, not summed up as
// unchanged.
TEST_F(WallOnSim, ALateAnswerThatCannotBeToldApartDecidesNothing) {
  sim::Options options;
  // Neither set has board 5 at level 3 yet, so both need a write.
  options.sets = sim::MakeChain({1, 2});
  options.module = *sim::ParsePersonality("fixed-address", nullptr);
  Start(options);
  std::string why;
  // For ID 1 the requests are a read, a write and a read-back. Two are let through, so the long
  // delay falls on the third.
  Sim().Inject(*sim::ParseFault("delay:1350", &why), 1, 2);  // ID 1's read-back; armed first, holds
  Sim().Inject(*sim::ParseFault("delay:300", &why), sim::kAlways, 0);
  const std::string wall = dir.File("wall.json");
  // Both sets want the same level on the same board. That is the trap: ID 1's late answer says 3,
  // and taken for ID 2's it would look as if ID 2 needed no write.
  std::ofstream(wall) << R"({"format": "corvant-wall/1", "sets": [)"
                         R"({"id": 1, "boards": [{"board": 5, "eq": 3}]},)"
                         R"({"id": 2, "boards": [{"board": 5, "eq": 3}]}]})";
  const Outcome r = RunTool({"--trace", "apply", wall, "--json"});
  // Checks the set itself; the report further down could claim a change that did not happen.
  EXPECT_EQ(Set(1).boards[4].eq, 3) << r.err;
  const json j = r.Json();
  ASSERT_EQ(j["sets"].size(), 2u) << r.out;
  EXPECT_EQ(j["sets"][1]["result"], "changed") << j["sets"][1].dump() << "\n" << r.err;
  // Shows that the second reading really took place, and that the right result was not just a
  // matter of lucky timing.
  EXPECT_TRUE(Has(r.err, "read again on a quiet line")) << r.err;
}

// A snapshot is written completely or not at all. Three failures are tried: nobody answers, one
// set answers badly, and the target cannot be written.
TEST_F(WallOnSim, SnapshotNeverLeavesAHalfFileBehind) {
  const std::string file = dir.File("wall.json");
  // Known content that has to survive, since an earlier good snapshot is worth more than an
  // incomplete new one.
  std::ofstream(file) << "precious";
  // Stays in force for all requests; the default count of one would silence only the first.
  Inject("silent", sim::kAlways);
  Outcome r = RunTool({"snapshot", "--ids", "2,5", file});
  EXPECT_EQ(r.code, kExitTimeout);
  EXPECT_TRUE(Has(r.err, "no set answered; " + file + " not written")) << r.err;
  EXPECT_EQ(Slurp(file), "precious");

  // Lifts the lasting fault, as otherwise the next run would time out again and never show a
  // checksum error.
  Sim().Clear();
  Inject("checkerror");  // ID 2's version
  r = RunTool({"snapshot", "--ids", "2,5", file});
  // ID 5 would answer, but a file without ID 2 would not describe the wall that was asked for, so
  // nothing is written.
  EXPECT_EQ(r.code, kExitCheckError);
  EXPECT_TRUE(Has(r.err, "ID 2: check-error on version: CHECK-SUM ERROR... Retry again..."))
      << r.err;
  EXPECT_EQ(Slurp(file), "precious");

  // Drops the requests of the two earlier runs, so that an empty record below speaks for the last
  // run only.
  Sim().ClearRecord();
  r = RunTool({"snapshot", dir.File("no/such/dir/wall.json")});
  EXPECT_EQ(r.code, kExitFile);
  EXPECT_TRUE(Sim().Requests().empty()) << "found out before reading the wall";
  EXPECT_EQ(fs::directory_iterator(dir.path)->path().filename(), "wall.json")
      << "no stray temporary files";
}

// The module acknowledges a write and then reads back its old values, so only the read-back can
// reveal the loss. Without it, set-ip and apply would both report success.
TEST(CliForgetful, AModuleThatDoesNotKeepAWriteIsAMismatch) {
  // Takes the simulator's place on COM1, which is why this is a plain TEST without the fixture. It
  // has to outlive all the runs, as its thread gives the answers.
  HandMadeModule module({1}, Forgetful());
  Outcome r = RunTool({"set-ip", "--mask", "255.255.0.0", "--json"});
  EXPECT_EQ(r.code, kExitMismatch) << r.err;
  // Only the mask is listed: the other four addresses were written back just as they had been
  // read, so losing them makes no difference.
  EXPECT_EQ(
      r.Json()["differences"],
      json::parse(R"([{"field": "mask", "wrote": "255.255.0.0", "holds": "255.255.255.0"}])"));
  r = RunTool({"set-ip", "--mask", "255.255.0.0"});
  EXPECT_TRUE(
      Has(r.out,
          "Read back differs:\n  SubNet Mask  wrote 255.255.0.0     module holds 255.255.255.0\n"))
      << r.out;

  TempDir dir;
  std::ofstream(dir.File("w.json")) << R"({"format": "corvant-wall/1", "sets": [
      {"id": 1, "boards": [{"board": 7, "eq": 3}]}]})";
  r = RunTool({"apply", dir.File("w.json")});
  EXPECT_EQ(r.code, kExitMismatch) << r.out << r.err;
  // The left number is what the file wants, the right one what the module still holds.
  EXPECT_TRUE(Has(r.out, "  ID 1  board 7 equalization    3  ->  0\n")) << r.out;
}

// ------------------------------------------------------------ ports, help

TEST_F(CliOnSim, PortsListsTheMapAsTheWindowDoesAndWhyAPortCannotBeOpened) {
  Start({1});
  // Deliberately out of order. The list is sorted by number with the names padded to two digits,
  // so COM1 comes first as COM01. COM61 is above the limit of 60 and is returned under skipped
  // with its line as written.
  corvant::test::ScopedDeviceMap map("COM12 /dev/corvant-no-such-device\nCOM3 " +
                                     Sim().SlavePath() + "\nCOM61 /dev/ttyS9\nCOM1 /dev/null\n");
  const Outcome r = RunTool({"ports", "--json"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  json j = r.Json();
  ASSERT_EQ(j["ports"].size(), 3u);
  EXPECT_EQ(j["ports"][0]["name"], "COM01");
  // /dev/null exists and can be opened, but it is not a terminal, so it is told apart from a
  // missing device.
  EXPECT_EQ(j["ports"][0]["state"], "not-serial");
  EXPECT_EQ(j["ports"][1]["name"], "COM03");
  EXPECT_EQ(j["ports"][1]["state"], "ok");
  EXPECT_EQ(j["ports"][1]["device"], Sim().SlavePath());
  EXPECT_EQ(j["ports"][2]["name"], "COM12");
  EXPECT_EQ(j["ports"][2]["state"], "missing");
  EXPECT_EQ(j["skipped"], json::array({"COM61 /dev/ttyS9"}));

  const int holder = ::open(Sim().SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  // Locked only after the first listing, which has to see COM3 as free. Closing the descriptor
  // drops the lock.
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  const Outcome busy = RunTool({"ports"});
  ::close(holder);
  EXPECT_TRUE(Has(busy.out, "COM03  " + Sim().SlavePath())) << busy.out;
  EXPECT_TRUE(Has(busy.out, "busy: another program holds the port")) << busy.out;
  EXPECT_TRUE(Sim().Requests().empty());
}

// For completion: the names alone, no port opened, whatever the ports are.
TEST_F(CliOnSim, PortNamesOpenNoPort) {
  Start({1});
  corvant::test::ScopedDeviceMap map("COM12 /dev/corvant-no-such-device\nCOM3 " +
                                     Sim().SlavePath() + "\nCOM61 /dev/ttyS9\n");
  const int holder = ::open(Sim().SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  // COM3 is locked and COM12 has no device, yet both names must come out, as names alone do not
  // depend on the state of a port.
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  const Outcome r = RunTool({"ports", "--names"});
  ::close(holder);
  EXPECT_EQ(r.code, kExitOk) << r.err;
  // The names are not padded here: COM3, where the full listing has COM03.
  EXPECT_EQ(r.out, "COM3\nCOM12\n") << "sorted as listed, COM61 left out, no state";
  const Outcome j = RunTool({"ports", "--names", "--json"});
  EXPECT_EQ(j.Json()["names"], json::array({"COM3", "COM12"}));
  EXPECT_TRUE(Sim().Requests().empty());
}

// Runs without a simulator or a device map, as nothing here may depend on a port.
TEST(CliHelp, VersionPrintsTheProgramsVersionAndNeedsNoCommand) {
  const Outcome r = RunTool({"--version"});
  EXPECT_EQ(r.code, kExitOk) << r.err;
  EXPECT_EQ(r.out, std::string("corvant ") + kProgramVersion + "\n");
  EXPECT_TRUE(Has(RunTool({"--help"}).out, "--version"));
}

TEST(CliHelp, EveryCommandHasHelpAndUsageErrorsStayJson) {
  for (const char* command :
       {"ports", "version", "get-ip", "set-ip", "default-ip", "mac", "adjust-get", "adjust-set",
        "power-on", "power-off", "factory-mode", "scan", "snapshot", "diff", "apply", "plan"}) {
    // The command comes before --help, so this asks for the command's own help and not the general
    // one. Required options are not demanded in that case.
    const Outcome r = RunTool({command, "--help"});
    EXPECT_EQ(r.code, kExitOk) << command;
    EXPECT_TRUE(Has(r.out, std::string("Usage: corvant ") + command)) << r.out;
  }
  const Outcome top = RunTool({"--help"});
  EXPECT_TRUE(Has(top.out, "8  verification mismatch")) << "the exit codes are documented";
  // --board is missing. The error is found while the command line is being read, and still --json
  // has to be obeyed.
  const Outcome bad = RunTool({"adjust-get", "--json"});
  EXPECT_EQ(bad.code, kExitUsage);
  EXPECT_EQ(bad.Json()["exitName"], "usage");
}

// plan needs no port: it works out the addresses, checks every set, and writes the file only if
// all of them pass.
TEST(CliPlan, PlansAreCheckedAndWrittenInTheFormatApplyReads) {
  TempDir dir;
  // Everything but the first address and the IDs, so each call below shows just what makes it
  // different.
  const std::vector<std::string> base = {"plan",      "--mask",      "255.255.255.0",
                                         "--gateway", "192.168.0.1", "--dns0",
                                         "8.8.8.8",   "--dns1",      "8.8.4.4"};
  // Works on a copy, so options from one call do not pile up in the next.
  auto with = [&](std::vector<std::string> more) {
    auto args = base;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  // Counting up from .250, ID 6 gets .255, the broadcast address of a /24 network. The IDs before
  // it are fine, but the whole plan is refused.
  Outcome r = RunTool(with({"--base", "192.168.0.250", "--ids", "1-9", "-o", dir.File("p.json")}));
  EXPECT_EQ(r.code, kExitUsage);
  EXPECT_TRUE(Has(r.err, "plan refused: ID 6: IP address 192.168.0.255 is the broadcast address"))
      << r.err;
  EXPECT_FALSE(fs::exists(dir.File("p.json")));
  // The first set would get .1, the address already given as the gateway.
  r = RunTool(with({"--base", "192.168.0.1", "--ids", "1-3"}));
  EXPECT_EQ(r.code, kExitUsage);
  EXPECT_TRUE(Has(r.err, "ID 1: gateway 192.168.0.1 is the set's own IP address")) << r.err;
  r = RunTool(with({"--base", "192.168.0.x"}));
  EXPECT_EQ(r.code, kExitUsage);
  EXPECT_TRUE(Has(r.err, "--base: \"192.168.0.x\" is not an IPv4 address")) << r.err;

  r = RunTool(with({"--base", "192.168.0.11", "--ids", "1-9"}));
  ASSERT_EQ(r.code, kExitOk) << r.err;
  std::string why;
  // Without -o the plan goes to stdout. It has to parse as it stands, so no other text may be
  // printed there.
  const auto wall = ParseWall(r.out, &why);
  ASSERT_TRUE(wall) << why << r.out;
  EXPECT_EQ(wall->sets.size(), 9u);
  // Index 8 is ID 9, eight steps after .11.
  EXPECT_EQ(AddressText(wall->sets[8].network->ip), "192.168.0.19");
  // Given no --ids, plan covers all nine IDs, so index 8 exists here too. With --json the plan
  // sits under "wall" instead of being the whole output.
  EXPECT_EQ(RunTool(with({"--base", "192.168.0.11", "--json"}))
                .Json()["wall"]["sets"][8]["network"]["ip"],
            "192.168.0.19");
}

}  // namespace
}  // namespace corvant::cli::test
