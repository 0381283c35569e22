// The real program: its exit status, its streams, and Ctrl-C.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/cli/exit_codes.h"
#include "tools/sim/faults.h"
#include "tools/sim/protocol.h"
#include "tools/sim/simulator.h"
#include "support/pty_port.h"

extern char** environ;

namespace corvant::cli {
namespace {

struct Program {
  pid_t pid = -1;
  std::string outPath, errPath;
};

// `out`: a descriptor for the program's standard output instead of a file;
// `closed`: standard descriptors the program starts without.
Program Launch(const std::vector<std::string>& args, int out = -1,
               const std::vector<int>& closed = {}) {
  Program p;
  char tmpl[] = "/tmp/corvant-cli-prog-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  p.outPath = dir + "/out";
  p.errPath = dir + "/err";
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (out >= 0)
    posix_spawn_file_actions_adddup2(&files, out, STDOUT_FILENO);
  else
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, p.outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files, STDERR_FILENO, p.errPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  for (const int fd : closed) posix_spawn_file_actions_addclose(&files, fd);
  std::vector<char*> argv{const_cast<char*>(CORVANT_CLI_EXE)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The stops unblocked, whatever this process has blocked.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t mask;
  sigemptyset(&mask);
  posix_spawnattr_setsigmask(&attr, &mask);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  EXPECT_EQ(posix_spawn(&p.pid, CORVANT_CLI_EXE, &files, &attr, argv.data(), environ), 0);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&files);
  return p;
}

// The program started with `signals` already pending: the child blocks
// the stops, sends them to itself, and only then becomes the program, so
// they come before its first instruction however late this process is
// scheduled after the start (a signal sent from here after the spawn could
// arrive once the run is already over). Between fork and exec the child
// makes only async-signal-safe calls.
Program LaunchWithStopsPending(const std::vector<std::string>& args, const std::vector<int>& signals) {
  Program p;
  char tmpl[] = "/tmp/corvant-cli-prog-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  p.outPath = dir + "/out";
  p.errPath = dir + "/err";
  std::vector<char*> argv{const_cast<char*>(CORVANT_CLI_EXE)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  sigset_t stops;
  sigemptyset(&stops);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, sig);
  p.pid = fork();
  if (p.pid == 0) {
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    for (const int sig : signals) kill(getpid(), sig);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(p.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(p.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 ||
        dup2(err, STDERR_FILENO) < 0)
      _exit(126);
    execve(CORVANT_CLI_EXE, argv.data(), environ);
    _exit(127);
  }
  EXPECT_GT(p.pid, 0);
  return p;
}

struct Ended {
  int code = -1;
  std::string out, err;
};

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

Ended Wait(const Program& p) {
  int status = 0;
  waitpid(p.pid, &status, 0);
  Ended e;
  e.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  e.out = Slurp(p.outPath);
  e.err = Slurp(p.errPath);
  std::remove(p.outPath.c_str());
  std::remove(p.errPath.c_str());
  rmdir(p.outPath.substr(0, p.outPath.rfind('/')).c_str());
  return e;
}

TEST(CliProgram, ExitStatusAndStreamsOfTheRealProgram) {
  sim::Options options;
  options.sets = sim::MakeChain({2});
  sim::Simulator simulator(options);
  ASSERT_TRUE(simulator.Start()) << simulator.Error();
  sim::ScopedComMapping com(simulator, 1);  // inherited by the program through the environment

  Ended e = Wait(Launch({"--id", "2", "--trace", "version"}));
  EXPECT_EQ(e.code, kExitOk) << e.err;
  EXPECT_NE(e.out.find("CHECK THE VERSION..."), std::string::npos) << e.out;
  EXPECT_NE(e.err.find("Version Check Command >> 02 30 01 20 AC 03 "), std::string::npos) << e.err;

  e = Wait(Launch({"--id", "0", "version"}));
  EXPECT_EQ(e.code, kExitUsage);
  EXPECT_TRUE(e.out.empty());
  e = Wait(Launch({"--id", "3", "mac"}));
  EXPECT_EQ(e.code, kExitTimeout) << "ID 3 is silent";
  e = Wait(Launch({"default-ip"}));
  EXPECT_EQ(e.code, kExitDeclined) << "stdin is not a terminal and there is no --yes";
}

// Signals sent to the program when the simulator takes its Nth request:
// armed before the run, so the moment is the same however loaded the
// machine is. The hook waits for the program's pid to be known.
struct SignalsAt {
  std::size_t request = 1;
  std::vector<int> signals;
  std::atomic<pid_t> pid{0};
  std::function<void(std::size_t)> Hook() {
    return [this](std::size_t n) {
      if (n != request) return;
      for (int i = 0; i < 5000 && pid == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      for (const int sig : signals) kill(pid, sig);
    };
  }
};

TEST(CliProgram, CtrlCStopsAScanBetweenExchanges) {
  // Interrupted while the first (silent) ID is asked.
  SignalsAt stop{1, {SIGINT}};
  sim::Options options;
  options.sets = sim::MakeChain({9});
  options.onRequest = stop.Hook();
  sim::Simulator simulator(options);
  ASSERT_TRUE(simulator.Start()) << simulator.Error();
  sim::ScopedComMapping com(simulator, 1);

  const Program p = Launch({"scan", "--ids", "1-8", "--json"});
  stop.pid = p.pid;
  const Ended e = Wait(p);
  EXPECT_EQ(e.code, kExitInterrupted) << e.err;
  EXPECT_LT(simulator.Requests().size(), 8u) << "not every ID was asked";
  EXPECT_NE(e.out.find("\"state\": \"not asked\""), std::string::npos)
      << "the document is still written:\n"
      << e.out;
}

// The line's settings as seen from beside the tool (held open, no lock, no
// exclusive flag): what the line was set to before a run must be what it is
// after it.
struct LineBeside {
  explicit LineBeside(const std::string& path)
      : fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {
    if (fd >= 0) tcgetattr(fd, &before);
  }
  ~LineBeside() {
    if (fd >= 0) close(fd);
  }
  LineBeside(const LineBeside&) = delete;
  LineBeside& operator=(const LineBeside&) = delete;
  void ExpectPutBack() const {
    termios after{};
    ASSERT_EQ(tcgetattr(fd, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag) << "the line settings were put back";
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(cfgetispeed(&after), cfgetispeed(&before));
  }
  const int fd;
  termios before{};
};

// A second stop ends the run at once, but still names the set in flight,
// hands the line back as it found it, records the exchange in flight and
// the run's end in the session log, and leaves no private map behind.
TEST(CliProgram, SecondCtrlCNamesTheSetInFlightPutsTheLineBackAndEndsTheLog) {
  // Two stops while the one request is in flight (two signals of one kind
  // sent at once could merge into one).
  SignalsAt stop{1, {SIGINT, SIGTERM}};
  sim::Options options;
  options.sets = sim::MakeChain({1});
  options.onRequest = stop.Hook();
  sim::Simulator simulator(options);
  ASSERT_TRUE(simulator.Start()) << simulator.Error();
  std::string why;
  simulator.Inject(*sim::ParseFault("delay:3000", &why), sim::kAlways);
  const LineBeside line(simulator.SlavePath());
  ASSERT_GE(line.fd, 0);
  char tmpl[] = "/tmp/corvant-cli-tmp-XXXXXX";
  const std::string tmp = mkdtemp(tmpl);
  char logTmpl[] = "/tmp/corvant-cli-log-XXXXXX";
  const std::string logDir = mkdtemp(logTmpl);
  const std::string logPath = logDir + "/session.log";
  setenv("TMPDIR", tmp.c_str(), 1);  // where a private file would go
  const Program p =
      Launch({"--port", simulator.SlavePath(), "--log", logPath, "--id", "1", "get-ip"});
  stop.pid = p.pid;
  unsetenv("TMPDIR");
  const Ended e = Wait(p);
  EXPECT_EQ(e.code, kExitInterrupted) << e.err;
  EXPECT_NE(e.err.find("during " + simulator.SlavePath() + " ID 1, get-ip"), std::string::npos)
      << e.err;
  line.ExpectPutBack();
  EXPECT_EQ(rmdir(tmp.c_str()), 0) << "the private map was left in " << tmp;

  // Every record whole: the start, the request in flight, the end.
  std::vector<std::string> events;
  std::ifstream log(logPath);
  for (std::string record; std::getline(log, record);) {
    const auto j = nlohmann::json::parse(record, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << record;
    events.push_back(j["event"].get<std::string>());
    if (j["event"] == "exchange") {
      EXPECT_EQ(j["request"], "get-ip");
      EXPECT_EQ(j["outcome"], "interrupted");
      EXPECT_EQ(j["rx"], "");
    }
    if (j["event"] == "end") {
      EXPECT_EQ(j["exit"], kExitInterrupted);
    }
  }
  EXPECT_EQ(events, (std::vector<std::string>{"start", "exchange", "end"})) << e.err;
  std::filesystem::remove_all(logDir);
}

// Two stops at once on a run over two lines: the main thread and a line's
// worker may each take one at the same moment, and neither is lost. The
// run ends at once, names both lines' sets in flight, and hands both lines
// back as it found them.
TEST(CliProgram, TwoStopsAtOnceOnTwoLinesEndTheRunAtOnceAndPutBothLinesBack) {
  SignalsAt stop{1, {SIGINT, SIGTERM}};
  sim::Options first, second;
  first.sets = sim::MakeChain({1});
  first.onRequest = stop.Hook();
  second.sets = sim::MakeChain({1});
  sim::Simulator one(first), other(second);
  ASSERT_TRUE(one.Start() && other.Start());
  std::string why;
  for (sim::Simulator* s : {&one, &other})
    s->Inject(*sim::ParseFault("delay:3000", &why), sim::kAlways);
  const LineBeside lineOne(one.SlavePath()), lineOther(other.SlavePath());
  ASSERT_TRUE(lineOne.fd >= 0 && lineOther.fd >= 0);
  const Program p =
      Launch({"--port", one.SlavePath(), "--port", other.SlavePath(), "--id", "1", "get-ip"});
  stop.pid = p.pid;
  const Ended e = Wait(p);
  EXPECT_EQ(e.code, kExitInterrupted) << e.err;
  EXPECT_NE(e.err.find("stopped at once during"), std::string::npos) << e.err;
  EXPECT_NE(e.err.find(one.SlavePath() + " ID 1, get-ip"), std::string::npos) << e.err;
  lineOne.ExpectPutBack();
  lineOther.ExpectPutBack();
}

// Stops that come while the program is still starting (held pending here
// until it takes them, so the moment is the same on every machine) are
// neither lost nor taken by the default action: the run stops before
// anything is sent, and says so. (With two, the second may find the run
// already ending as a stop: either way is a stop said.)
TEST(CliProgram, AStopWhileTheProgramStartsIsAStop) {
  const struct {
    std::vector<int> signals;
    const char* said;
  } cases[] = {
      {{SIGTERM}, "stopped by SIGTERM"},
      {{SIGHUP, SIGINT}, "stopped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    sim::Options options;
    options.sets = sim::MakeChain({1});
    sim::Simulator simulator(options);
    ASSERT_TRUE(simulator.Start()) << simulator.Error();
    const Program p = LaunchWithStopsPending({"--port", simulator.SlavePath(), "version"}, c.signals);
    const Ended e = Wait(p);
    EXPECT_EQ(e.code, kExitInterrupted) << e.err;
    EXPECT_NE(e.err.find(c.said), std::string::npos) << e.err;
    EXPECT_TRUE(simulator.Requests().empty()) << "nothing was sent";
  }
}

// SIGTERM and SIGHUP (the terminal or SSH session went away) stop an apply
// as Ctrl-C does: after the exchange in flight, with the summary written and
// the stop named. The write in flight counts as written, not verified.
// Sets 1 and 2 on a started simulator, `stop`'s signals armed on it.
std::unique_ptr<sim::Simulator> ChainWithStop(SignalsAt& stop) {
  sim::Options options;
  options.sets = sim::MakeChain({1, 2});
  options.onRequest = stop.Hook();
  auto simulator = std::make_unique<sim::Simulator>(options);
  EXPECT_TRUE(simulator->Start()) << simulator->Error();
  return simulator;
}

TEST(CliProgram, SigtermAndSighupStopAnApplyWithItsSummary) {
  char tmpl[] = "/tmp/corvant-cli-wall-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string wall = dir + "/wall.json";
  std::ofstream(wall) << R"({"format": "corvant-wall/1", "sets": [
    {"id": 1, "network": {"ip": "192.168.77.11", "mask": "255.255.255.0",
       "gateway": "192.168.77.1", "dns0": "8.8.8.8", "dns1": "8.8.4.4"}},
    {"id": 2, "network": {"ip": "192.168.77.12", "mask": "255.255.255.0",
       "gateway": "192.168.77.1", "dns0": "8.8.8.8", "dns1": "8.8.4.4"}}]})";
  for (const auto& [sig, name] : {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGHUP, "SIGHUP"}}) {
    SCOPED_TRACE(name);
    SignalsAt stop{2, {sig}};  // while ID 1's set-ip is in flight
    const auto chain = ChainWithStop(stop);
    sim::Simulator& simulator = *chain;
    const LineBeside line(simulator.SlavePath());
    ASSERT_GE(line.fd, 0);
    const Program p = Launch({"--port", simulator.SlavePath(), "apply", wall});
    stop.pid = p.pid;
    const Ended e = Wait(p);
    line.ExpectPutBack();
    EXPECT_EQ(e.code, kExitInterrupted) << e.err;
    EXPECT_NE(e.out.find(std::string(" 1  -        -       written, not verified (network): stopped by ") + name),
              std::string::npos)
        << e.out;
    EXPECT_NE(e.out.find(" 2  -        -       not tried"), std::string::npos) << e.out;
    EXPECT_NE(e.err.find(std::string("stopped by ") + name + ": 0 of 2 sets hold"),
              std::string::npos)
        << e.err;
    EXPECT_EQ(simulator.State(0).network[2], 77) << "the write in flight was done";
    EXPECT_EQ(simulator.Requests().size(), 2u) << "nothing after the exchange in flight";
  }
  std::filesystem::remove_all(dir);
}

// A hang-up where the output went into a pipe whose reader is gone (tee in
// the closed session): the summary cannot be written, but the run still
// ends as a stop, with the line settings put back and the reason said.
TEST(CliProgram, AHangUpWithTheOutputsReaderGoneStillPutsTheLineBack) {
  SignalsAt stop{2, {SIGHUP}};
  const auto chain = ChainWithStop(stop);
  sim::Simulator& simulator = *chain;
  const LineBeside line(simulator.SlavePath());
  ASSERT_GE(line.fd, 0);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  close(pipeFds[0]);  // nobody reads
  const Program p = Launch({"--port", simulator.SlavePath(), "scan", "--ids", "1-2"}, pipeFds[1]);
  close(pipeFds[1]);
  stop.pid = p.pid;
  const Ended e = Wait(p);
  EXPECT_EQ(e.code, kExitInterrupted) << "not ended by SIGPIPE: " << e.err;
  line.ExpectPutBack();

  // With nothing stopping it, output that never arrived is no success.
  ASSERT_EQ(pipe(pipeFds), 0);
  close(pipeFds[0]);
  const Program q = Launch({"--port", simulator.SlavePath(), "version"}, pipeFds[1]);
  close(pipeFds[1]);
  const Ended f = Wait(q);
  EXPECT_EQ(f.code, kExitFile) << f.err;
  EXPECT_NE(f.err.find("standard output could not be written"), std::string::npos) << f.err;
}

// A module on COM1 that answers as set 1 would and keeps every byte it
// heard, frames or not.
class ListeningModule {
 public:
  ListeningModule() : thread_([this] { Serve(); }) {}
  ~ListeningModule() { Stop(); }
  // Once the program has ended: all it wrote is in the line's buffer.
  std::string Heard() {
    Stop();
    for (const std::uint8_t b : port_.Receive(0, 0)) heard_ += static_cast<char>(b);
    return heard_;
  }

 private:
  void Serve() {
    std::vector<sim::DisplaySet> sets = sim::MakeChain({1});
    sim::FrameReader reader;
    while (!stop_) {
      for (const std::uint8_t b : port_.Receive(20, 5)) {
        heard_ += static_cast<char>(b);
        if (!reader.Feed(b)) continue;
        for (const Frame& f : sim::AnswerRequest(sets, reader.Taken()).replies) port_.Send(f);
      }
    }
  }

  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  corvant::test::PtyPort port_{1};
  std::string heard_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Started without a standard stream, the tool sends none of its text to
// the line or into its log: the stream's number is taken before the port
// or the log is opened. Output that could not be written is no success.
TEST(CliProgram, AClosedStandardStreamNeverSendsTextToTheLineOrTheLog) {
  char tmpl[] = "/tmp/corvant-cli-closed-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string log = dir + "/session.log";
  const struct {
    std::vector<std::string> args;
    int closed;
    int code;
  } cases[] = {
      {{"--port", "COM1", "version"}, STDOUT_FILENO, kExitFile},
      {{"--port", "COM1", "--trace", "version"}, STDERR_FILENO, kExitOk},
      {{"--port", "COM1", "--log", log, "version"}, STDOUT_FILENO, kExitFile},
      {{"--port", "COM1", "version"}, STDIN_FILENO, kExitOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back() + " without descriptor " + std::to_string(c.closed) + ", " +
                 c.args[2]);
    std::filesystem::remove(log);
    ListeningModule module;
    const Ended e = Wait(Launch(c.args, -1, {c.closed}));
    EXPECT_EQ(e.code, c.code) << e.err;
    const std::string heard = module.Heard();
    for (const char* text : {"MODEL", "tx", "corvant"})
      EXPECT_EQ(heard.find(text), std::string::npos) << "the line heard the tool's text: " << heard;
    if (c.closed == STDOUT_FILENO) {
      EXPECT_NE(e.err.find("standard output could not be written"), std::string::npos) << e.err;
    }
    std::ifstream records(log);
    nlohmann::json last;
    for (std::string record; std::getline(records, record);) {
      last = nlohmann::json::parse(record, nullptr, false);
      EXPECT_FALSE(last.is_discarded()) << record;
    }
    // The log's end says the status the run really ended with.
    if (std::filesystem::exists(log)) {
      EXPECT_EQ(last.value("event", ""), "end") << last;
      EXPECT_EQ(last.value("exit", -1), c.code) << last;
    }
  }
  std::filesystem::remove_all(dir);
}

// The program's exit status, run with files limited to `limit` bytes: a
// write that crosses the limit is cut short, as on a full disk.
int RunWithFileLimit(const std::vector<std::string>& args, rlim_t limit) {
  std::vector<char*> argv{const_cast<char*>(CORVANT_CLI_EXE)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) dup2(null, fd);
    signal(SIGXFSZ, SIG_IGN);  // the write fails instead of ending the process
    const rlimit r{limit, limit};
    setrlimit(RLIMIT_FSIZE, &r);
    execv(CORVANT_CLI_EXE, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A session log on a disk that fills up keeps only whole records: the part
// of a record that went in is taken back, and a run after one that left a
// torn line (a system that cannot take it back) starts on a fresh line.
TEST(CliProgram, TheSessionLogKeepsOnlyWholeRecordsWhenTheDiskFills) {
  sim::Options options;
  options.sets = sim::MakeChain({1});
  sim::Simulator simulator(options);
  ASSERT_TRUE(simulator.Start()) << simulator.Error();
  char tmpl[] = "/tmp/corvant-cli-full-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string log = dir + "/session.log";
  const std::string before = R"({"event":"start"})" "\n";
  const struct {
    const char* what;
    std::string left;  // what the file holds before the run
    rlim_t room;       // bytes the disk takes beyond it; 0: no limit
  } cases[] = {
      {"the disk fills inside the start record", before, 40},
      {"the disk fills inside a later record", before, 400},
      {"an earlier run left a torn record", before + R"({"event":"exch)", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(log, std::ios::trunc) << c.left;
    const std::vector<std::string> args{"--port", simulator.SlavePath(), "--log", log, "version"};
    const int code = c.room ? RunWithFileLimit(args, c.left.size() + c.room)
                            : RunWithFileLimit(args, RLIM_INFINITY);
    EXPECT_EQ(code, kExitOk);
    const std::string text = Slurp(log);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << text;
    std::istringstream lines(text.substr(c.left.size()));
    std::vector<std::string> events;
    for (std::string record; std::getline(lines, record);) {
      if (record.empty()) continue;  // the line break that ends a torn record
      const auto j = nlohmann::json::parse(record, nullptr, false);
      ASSERT_FALSE(j.is_discarded()) << "a torn record: " << record;
      events.push_back(j["event"].get<std::string>());
    }
    if (!c.room) {
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events.front(), "start") << text;
    }
  }
  std::filesystem::remove_all(dir);
}

// The program with its standard error on a pseudo-terminal (raw, so the
// bytes are the program's own) and its standard output in a file.
// `columns`: the terminal's width (0: none said); `masterOut`: where the
// terminal's master side is published, for a test that resizes it.
Ended RunWithErrOnTerminal(const std::vector<std::string>& args, unsigned short columns = 0,
                           std::atomic<int>* masterOut = nullptr) {
  int master = -1, slave = -1;
  termios raw{};
  cfmakeraw(&raw);
  winsize size{24, columns, 0, 0};
  EXPECT_EQ(openpty(&master, &slave, nullptr, &raw, columns ? &size : nullptr), 0);
  if (masterOut) *masterOut = master;
  char tmpl[] = "/tmp/corvant-cli-pty-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string outPath = dir + "/out";
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, outPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&files, slave, STDERR_FILENO);
  posix_spawn_file_actions_addclose(&files, master);
  std::vector<char*> argv{const_cast<char*>(CORVANT_CLI_EXE)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, CORVANT_CLI_EXE, &files, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&files);
  close(slave);
  Ended e;
  char buf[4096];
  for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) e.err.append(buf, n);  // EIO at the end
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  e.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  e.out = Slurp(outPath);
  std::filesystem::remove_all(dir);
  return e;
}

// Live progress while one line or several are scanned, drawn on the
// terminal and erased before the end: the output is the same byte for
// byte, and what standard error keeps after the last erase is what it
// says without a terminal. --quiet and --json show none.
TEST(CliProgram, LiveProgressOnATerminalLeavesTheOutputAsItWas) {
  sim::Options first, second;
  first.sets = sim::MakeChain({1, 2});
  second.sets = sim::MakeChain({3});
  sim::Simulator one(first), two(second);
  ASSERT_TRUE(one.Start() && two.Start());
  corvant::test::ScopedDeviceMap map("COM1 " + one.SlavePath() + "\nCOM2 " + two.SlavePath() + "\n");

  const std::vector<std::vector<std::string>> runs = {
      {"--port", "COM1", "--port", "COM2", "scan", "--ids", "2-3"},
      {"--port", "COM1", "scan", "--ids", "2-3"},
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(testing::PrintToString(args));
    const Ended plain = Wait(Launch(args));
    const Ended live = RunWithErrOnTerminal(args);
    EXPECT_EQ(live.code, plain.code);
    EXPECT_EQ(live.out, plain.out);
    EXPECT_NE(live.err.find("scan: ID 3 (2 of 2), version"), std::string::npos) << live.err;
    const auto erased = live.err.rfind("\033[J");
    ASSERT_NE(erased, std::string::npos) << live.err;
    EXPECT_EQ(live.err.substr(erased + 3), plain.err);
    for (const char* quiet : {"--quiet", "--json"}) {
      std::vector<std::string> more = args;
      more.push_back(quiet);
      const Ended none = RunWithErrOnTerminal(more);
      EXPECT_EQ(none.err.find('\033'), std::string::npos) << quiet << ": " << none.err;
      EXPECT_EQ(none.out, Wait(Launch(more)).out) << quiet;
    }
  }
}

// Progress rows fit the terminal they are drawn on, whatever its width,
// and follow a resize: a row that wrapped could never be erased.
TEST(CliProgram, ProgressRowsFitTheTerminalAndFollowAResize) {
  const struct {
    unsigned short from, to;  // the width at the start, and from request 2 on
  } cases[] = {{30, 30}, {200, 25}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " then " + std::to_string(c.to) + " columns");
    std::atomic<int> master{-1};
    sim::Options first, second;
    first.sets = sim::MakeChain({1, 2});
    second.sets = sim::MakeChain({3});
    first.onRequest = [&](std::size_t n) {
      winsize size{24, c.to, 0, 0};
      if (n == 2) ioctl(master, TIOCSWINSZ, &size);
    };
    sim::Simulator one(first), two(second);
    ASSERT_TRUE(one.Start() && two.Start());
    corvant::test::ScopedDeviceMap map("COM1 " + one.SlavePath() + "\nCOM2 " +
                                       two.SlavePath() + "\n");
    const Ended live = RunWithErrOnTerminal(
        {"--port", "COM1", "--port", "COM2", "scan", "--ids", "1-3"}, c.from, &master);
    EXPECT_EQ(live.code, kExitOk) << live.err;
    // Every row drawn once the width was `to`: all of them at a fixed width;
    // after a resize, COM1's rows from its second ID on (drawn after the
    // request the resize came with).
    std::size_t rows = 0;
    for (std::size_t at = live.err.find("\033[K"); at != std::string::npos;
         at = live.err.find("\033[K", at + 3)) {
      const std::size_t end = live.err.find_first_of("\n\r\033", at + 3);
      const std::string row = live.err.substr(at + 3, end - at - 3);
      if (c.from != c.to && row.rfind("COM1  scan: ID 2", 0) != 0 &&
          row.rfind("COM1  scan: ID 3", 0) != 0)
        continue;
      EXPECT_LT(row.size(), c.to) << row;
      ++rows;
    }
    EXPECT_GT(rows, 0u) << live.err;
  }
}

}  // namespace
}  // namespace corvant::cli
