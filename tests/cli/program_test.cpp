// The real program: its exit status, its streams, and Ctrl-C.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/cli/exit_codes.h"
#include "tools/sim/faults.h"
#include "tools/sim/simulator.h"

extern char** environ;

namespace corvant::cli {
namespace {

struct Program {
  pid_t pid = -1;
  std::string outPath, errPath;
};

Program Launch(const std::vector<std::string>& args) {
  Program p;
  char tmpl[] = "/tmp/corvant-cli-prog-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  p.outPath = dir + "/out";
  p.errPath = dir + "/err";
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, p.outPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files, STDERR_FILENO, p.errPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv{const_cast<char*>(CORVANT_CLI_EXE)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  EXPECT_EQ(posix_spawn(&p.pid, CORVANT_CLI_EXE, &files, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&files);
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

TEST(CliProgram, CtrlCStopsAScanBetweenExchanges) {
  sim::Options options;
  options.sets = sim::MakeChain({9});
  sim::Simulator simulator(options);
  ASSERT_TRUE(simulator.Start()) << simulator.Error();
  sim::ScopedComMapping com(simulator, 1);

  const Program p = Launch({"scan", "--ids", "1-8", "--json"});
  // Interrupt once the first request is out, while the silent IDs are asked.
  for (int i = 0; i < 200 && simulator.Requests().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(simulator.Requests().empty());
  kill(p.pid, SIGINT);
  const Ended e = Wait(p);
  EXPECT_EQ(e.code, kExitInterrupted) << e.err;
  EXPECT_LT(simulator.Requests().size(), 8u) << "not every ID was asked";
  EXPECT_NE(e.out.find("\"state\": \"not asked\""), std::string::npos)
      << "the document is still written:\n"
      << e.out;
}

// A second Ctrl-C ends the run at once, but still names the set in flight
// and leaves no private map behind.
TEST(CliProgram, SecondCtrlCNamesTheSetInFlightAndLeavesNoFile) {
  sim::Options options;
  options.sets = sim::MakeChain({1});
  sim::Simulator simulator(options);
  ASSERT_TRUE(simulator.Start()) << simulator.Error();
  std::string why;
  simulator.Inject(*sim::ParseFault("delay:3000", &why), sim::kAlways);
  char tmpl[] = "/tmp/corvant-cli-tmp-XXXXXX";
  const std::string tmp = mkdtemp(tmpl);
  setenv("TMPDIR", tmp.c_str(), 1);  // where the private map goes
  const Program p = Launch({"--port", simulator.SlavePath(), "--id", "1", "get-ip"});
  unsetenv("TMPDIR");
  for (int i = 0; i < 300 && simulator.Requests().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(simulator.Requests().empty());
  kill(p.pid, SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  kill(p.pid, SIGINT);
  const Ended e = Wait(p);
  EXPECT_EQ(e.code, kExitInterrupted) << e.err;
  EXPECT_NE(e.err.find("during ID 1, get-ip"), std::string::npos) << e.err;
  EXPECT_EQ(rmdir(tmp.c_str()), 0) << "the private map was left in " << tmp;
}

}  // namespace
}  // namespace corvant::cli
