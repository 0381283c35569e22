// The corvant-sim program as a technician runs it: in the background on
// COM1 through a map file, steered from its standard input.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "input/selection.h"
#include "link/link.h"
#include "platform/device_map.h"
#include "serial/util.h"

// POSIX leaves this declaration to the program; posix_spawn gets it below so that the child runs
// with the test's own environment.
extern char** environ;

namespace corvant {
namespace {

using namespace std::chrono_literals;

// A file that cannot be opened reads as an empty string, so polling may start before the child has
// made its file.
std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Waits (up to 5 s) until the file holds `text`.
bool WaitFor(const std::string& path, const std::string& text) {
  // 500 rounds of 10 ms make the 5 s. The whole file is read again each round, so text written in
  // pieces is still found once it is complete.
  for (int i = 0; i < 500; ++i) {
    if (Slurp(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// The program in a child process: its standard input a pipe we hold, its
// output in a file.
class Program {
 public:
  // A failed pipe or spawn leaves pid_ at -1, which Running() reports; nothing is thrown.
  Program(const std::vector<std::string>& args, const std::string& outFile) {
    int fds[2];
    // Both ends close on exec, and the copy that dup2 puts on descriptor 0 does not. Without the
    // flag a child would inherit the write end of its own input and never see it end.
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    input_ = fds[1];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // This must follow the open of descriptor 1: standard error becomes a copy of it, so both
    // streams share one file and one write position.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // The pointers borrow from args, which outlives the spawn call; the list must end in a null
    // pointer.
    std::vector<char*> argv{const_cast<char*>(CORVANT_SIM_EXE)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // posix_spawn returns an error number, and after a failure the pid it stored is not to be
    // relied on, hence the reset.
    if (posix_spawn(&pid_, CORVANT_SIM_EXE, &actions, nullptr, argv.data(), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
  }
  // Ends a child that a failed assertion or a timeout left running. SIGKILL gives it no chance to
  // take out its map line, so the fixture deletes the map itself.
  ~Program() {
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // True from a successful spawn until End() has reaped the child; a child that exited on its own
  // still counts until then.
  bool Running() const { return pid_ > 0; }
  // The text goes out as it stands, so the caller supplies the newline that ends a command.
  void Say(const std::string& line) const {
    [[maybe_unused]] const ssize_t n = ::write(input_, line.data(), line.size());
  }
  // Sends `sig` (0: none) and gives the exit status, or -1 if it does not
  // end within 5 s.
  int End(int sig) {
    if (sig) kill(pid_, sig);
    for (int i = 0; i < 500; ++i) {
      int status = 0;
      // WNOHANG gives 0 while the child still runs and its pid once it has ended.
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // The pid may be reused once it is reaped; clearing it keeps the destructor from killing a
        // stranger.
        pid_ = -1;
        // Death by signal is told as a shell tells it: SIGTERM (15) gives 143. A test that sends
        // SIGTERM and expects 0 therefore shows that the program handled the signal and exited by
        // itself.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
};

// Gives each test a fresh directory, so the map and output of one run cannot satisfy a wait in
// another.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/corvant-sim-prog-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir_ = tmpl;
    map_ = dir_ + "/map";
    out_ = dir_ + "/out";
  }
  void TearDown() override {
    // The port and the environment belong to the whole test process, so both are put back before
    // the files go.
    CloseComPort();
    unsetenv(kSerialMapVariable);
    ::unlink(map_.c_str());
    ::unlink(out_.c_str());
    ::rmdir(dir_.c_str());
  }
  std::string dir_, map_, out_;
};

TEST_F(ProgramTest, ServesCom1ThroughTheMapAndTakesItsLineOutOnSigterm) {
  Program sim({"--map", map_, "--com", "1", "--fault", "nak"}, out_);
  ASSERT_TRUE(sim.Running());
  // The map line names the device to open, so the port cannot be opened by name before it appears.
  ASSERT_TRUE(WaitFor(map_, "COM1 /dev/")) << Slurp(out_);
  EXPECT_TRUE(WaitFor(out_, "1.05ABCDEF")) << "state shown on start: " << Slurp(out_);

  // The variable must be set before OpenComPort8N1, which is to find COM1 through this map.
  setenv(kSerialMapVariable, map_.c_str(), 1);
  ResetSelection();
  PortHandle = kPortNeverOpened;
  ASSERT_TRUE(OpenComPort8N1(1));
  // A fault given without a count is good for one request: this one is refused and the next is
  // answered.
  EXPECT_EQ(SendVersionRequest(), rcNak) << "--fault arms the first request";
  ASSERT_EQ(SendVersionRequest(), rcOk);
  // The text starts after STX, code, length and address, at offset 4, and is ten characters long.
  EXPECT_EQ(std::string(RxBuffer + 4, RxBuffer + 14), "1.05ABCDEF");

  sim.Say("fault checkerror next\n");
  // The command travels through a pipe and is read at some later moment; a request sent before the
  // confirmation could still get a good reply.
  ASSERT_TRUE(WaitFor(out_, "armed checkerror")) << Slurp(out_);
  EXPECT_EQ(SendVersionRequest(), rcChecksumError);
  // The check covers STX too: 02+30+01+10 is 43 in hex, and its complement is BC.
  EXPECT_NE(Slurp(out_).find("taken  02 30 01 10 BC 03"), std::string::npos)
      << "frames are logged in hex";
  CloseComPort();

  EXPECT_EQ(sim.End(SIGTERM), 0) << Slurp(out_);
  EXPECT_NE(::access(map_.c_str(), F_OK), 0) << "the map file it made is gone: " << Slurp(map_);
}

TEST_F(ProgramTest, KeepsOthersLinesAndStopsOnQuit) {
  // The temporary stream closes at the end of the statement, so the line is on disk before the
  // program starts.
  std::ofstream(map_) << "COM2 /dev/ttyUSB0\n";
  Program sim({"--map", map_, "--com", "1", "--quiet"}, out_);
  ASSERT_TRUE(WaitFor(map_, "COM1 /dev/")) << Slurp(out_);
  sim.Say("quit\n");
  // No signal is sent; the quit command alone has to end the program.
  EXPECT_EQ(sim.End(0), 0) << Slurp(out_);
  EXPECT_EQ(Slurp(map_), "COM2 /dev/ttyUSB0\n");
}

// Two simulators, one name: the second is refused unless it replaces, and
// each takes out only its own line when it stops.
TEST_F(ProgramTest, ASecondClaimOnANameIsRefusedUnlessItReplaces) {
  std::ofstream(map_) << "COM2 /dev/ttyUSB0\n";
  Program first({"--map", map_, "--com", "1", "--quiet"}, out_);
  ASSERT_TRUE(WaitFor(map_, "COM1 /dev/")) << Slurp(out_);
  const std::string held = Slurp(map_);

  // TearDown does not know this file, and rmdir needs an empty directory, so the test deletes it
  // at its end.
  const std::string out2 = dir_ + "/out2";
  Program second({"--map", map_, "--com", "1", "--quiet"}, out2);
  // The refused program exits by itself with 1; once it has been reaped its output is complete and
  // can be read without waiting.
  EXPECT_EQ(second.End(0), 1);
  const std::string said = Slurp(out2);
  EXPECT_NE(said.find("COM1 is already there, for /dev/"), std::string::npos) << said;
  EXPECT_NE(said.find("--replace"), std::string::npos) << said;
  EXPECT_EQ(Slurp(map_), held) << "the refused one changed nothing";

  // The output file is truncated on open, so the text awaited next can come only from this third
  // program.
  Program third({"--map", map_, "--com", "1", "--replace"}, out2);
  ASSERT_TRUE(WaitFor(out2, "took over from")) << Slurp(out2);
  const std::string taken = Slurp(map_);
  EXPECT_NE(taken, held);
  // COM1 and COM2 make two entries: the takeover replaced the first program's line and did not add
  // another COM1.
  EXPECT_EQ(ParseDeviceMap(taken).size(), 2u) << taken;

  // The first program is still running although its name was taken; on quitting it must leave the
  // third one's line alone.
  first.Say("quit\n");
  EXPECT_EQ(first.End(0), 0) << Slurp(out_);
  EXPECT_EQ(Slurp(map_), taken) << "the first one's line was no longer there to take out";
  third.Say("quit\n");
  EXPECT_EQ(third.End(0), 0) << Slurp(out2);
  EXPECT_EQ(Slurp(map_), "COM2 /dev/ttyUSB0\n");
  ::unlink(out2.c_str());
}

TEST_F(ProgramTest, BadArgumentsAreRefusedWithUsage) {
  Program sim({"--ids", "1,10"}, out_);
  // Bad arguments exit with 2, a refused name with 1, so a caller can tell them apart.
  EXPECT_EQ(sim.End(0), 2);
  const std::string said = Slurp(out_);
  EXPECT_NE(said.find("'10' is not a Global ID"), std::string::npos) << said;
  EXPECT_NE(said.find("usage: corvant-sim"), std::string::npos) << said;
}

}  // namespace
}  // namespace corvant
