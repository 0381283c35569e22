// The core end to end against a real pseudo-terminal when the line goes
// wrong: the adapter pulled in the middle of a reply, the port taken by
// another program, the device gone before the first command, noise before
// and inside a reply. After each, the next exchange must be right again.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>

#include "commands/operations.h"
#include "commands/sequence.h"
#include "input/selection.h"
#include "link/link.h"
#include "link/traffic_log.h"
#include "serial/util.h"
#include "support/pty_port.h"
#include "tools/sim/simulator.h"
#include "tools/common/plain_host.h"

namespace corvant {
namespace {

using test::Bytes;

constexpr const char* kVersion = "1.05ABCDEF";

sim::Fault FaultOf(const std::string& text) {
  std::string error;
  const auto f = sim::ParseFault(text, &error);
  EXPECT_TRUE(f) << error;
  return f.value_or(sim::Fault{});
}

std::string VersionInRx() { return std::string(RxBuffer + 4, RxBuffer + 14); }

// Another program holding the port: a child process that opens the device
// and takes its lock, as a terminal program would, until told to let go.
class OtherProgram {
 public:
  explicit OtherProgram(const std::string& device) {
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {  // only async-signal-safe calls from here on
      close(ready[0]);
      close(release[1]);  // or the release would never read as closed
      const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      const char ok = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 0;
      if (fd >= 0) ioctl(fd, TIOCEXCL);
      [[maybe_unused]] ssize_t n = write(ready[1], &ok, 1);
      char c;
      n = read(release[0], &c, 1);
      if (fd >= 0) ioctl(fd, TIOCNXCL);
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char ok = 0;
    holding_ = read(ready[0], &ok, 1) == 1 && ok == 1;
    close(ready[0]);
  }
  ~OtherProgram() { LetGo(); }
  bool Holding() const { return holding_; }
  void LetGo() {
    if (pid_ <= 0) return;
    close(release_);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool holding_ = false;
};

// The simulator as COM1 and a windowless host around the core's commands.
class LineFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSelection();
    std::memset(RxBuffer, 0, sizeof RxBuffer);
    PortHandle = kPortNeverOpened;
    host.Attach();
    Plug();
  }
  void TearDown() override {
    CloseComPort();
    PortHandle = kPortNeverOpened;
    sim_.reset();
  }

  // A fresh module on a new line, named COM1 in the map.
  void Plug() {
    sim_ = std::make_unique<sim::Simulator>();
    ASSERT_TRUE(sim_->Start()) << sim_->Error();
    ASSERT_TRUE(sim_->RegisterInMap(map_.Path(), 1)) << sim_->Error();
  }
  // The pulled adapter's name leaves the map. Were it kept, its freed
  // pseudo-terminal number could be handed to another test's line.
  void ForgetName() { sim_->UnregisterMap(); }

  // The Open action: open, and close again either way.
  bool OpenAction() {
    const bool ok = OpenComPort8N1(1);
    CloseComPort();
    return ok;
  }

  ResultCode Run(Command c) {
    host.dialogs.clear();
    return RunCommand(host, c).value_or(0);
  }

  // A failed command shows its failure and leaves the window usable.
  void ExpectShownAsFailure(Command c, ResultCode rc) {
    EXPECT_NE(rc, rcOk);
    EXPECT_EQ(host.status, OutcomeFor(c, rc).status);
    ASSERT_EQ(host.dialogs.size(), 1u);
    EXPECT_EQ(host.dialogs[0], OutcomeFor(c, rc).dialog);
    EXPECT_EQ(host.begins, host.ends) << "every begin has its end";
  }

  sim::Simulator& Sim() { return *sim_; }

  // Our own map file: with it set, COM1 never falls through to the
  // machine's real serial ports.
  test::ScopedDeviceMap map_{"# the reliability tests' ports\n"};
  PlainHost host{1};
  std::unique_ptr<sim::Simulator> sim_;
};

TEST_F(LineFaults, AdapterPulledMidReplyIsAReadErrorAndTheLineComesBack) {
  // A network get reply is 26 bytes; the line drops after some of them.
  for (const int sent : {0, 1, 3, 4, 13, 25}) {
    SCOPED_TRACE("bytes before the drop: " + std::to_string(sent));
    ASSERT_NO_FATAL_FAILURE(Plug());
    ASSERT_TRUE(OpenAction());
    for (auto& f : host.octets) f.SetText("9");
    Sim().Inject(FaultOf("hangup:" + std::to_string(sent)));

    const ResultCode rc = Run(Command::GetIp);
    EXPECT_EQ(rc, rcReadError) << "a dead line is a read error, not waited out to a time-out";
    EXPECT_TRUE(Sim().Unplugged());
    ExpectShownAsFailure(Command::GetIp, rc);
    for (const auto& f : host.octets) EXPECT_EQ(f.Text(), "9") << "no field from a broken reply";
    ForgetName();

    // Unplugged: every command fails at once, none hangs.
    EXPECT_EQ(Run(Command::CheckVersion), rcReadError);
    EXPECT_FALSE(host.reopened);
    EXPECT_FALSE(OpenAction()) << "Open shows its error box";

    ASSERT_TRUE(Sim().Replug());
    ASSERT_TRUE(Sim().RegisterInMap(map_.Path(), 1));
    EXPECT_TRUE(OpenAction()) << "Close and Open recover once the device is back";
    EXPECT_EQ(Run(Command::CheckVersion), rcOk);
    EXPECT_EQ(VersionInRx(), kVersion);
    EXPECT_TRUE(host.dialogs.empty());
  }
}

TEST_F(LineFaults, PortHeldByAnotherProgramFailsAndRecoversWhenLetGo) {
  const struct {
    const char* when;
    bool openFirst;  // the Open action succeeded before the other program came
  } cases[] = {{"at Open", false}, {"at a command's reopen", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    if (c.openFirst) {
      ASSERT_TRUE(OpenAction());
    }
    OtherProgram other(Sim().SlavePath());
    ASSERT_TRUE(other.Holding());

    EXPECT_FALSE(OpenComPort8N1(1));
    EXPECT_EQ(LastPortFailure().kind, OpenFailure::Busy);
    EXPECT_EQ(PortHandle, kPortClosed);
    Sim().ClearRecord();
    const ResultCode rc = Run(Command::CheckVersion);
    EXPECT_EQ(rc, rcReadError);
    ExpectShownAsFailure(Command::CheckVersion, rc);
    EXPECT_TRUE(Sim().Requests().empty()) << "nothing reaches a port we do not hold";

    other.LetGo();
    EXPECT_TRUE(OpenAction());
    EXPECT_EQ(Run(Command::CheckVersion), rcOk);
  }
}

TEST_F(LineFaults, DeviceRemovedBeforeTheFirstCommandFailsAtOnce) {
  const struct {
    const char* how;
    bool keptOpen;  // the port stayed open across the removal
  } cases[] = {{"reopened by the command", false}, {"still open from before", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    ASSERT_NO_FATAL_FAILURE(Plug());
    ASSERT_TRUE(c.keptOpen ? OpenComPort8N1(1) : OpenAction());
    sim_->Stop();  // the adapter is gone, and with it its name

    const ResultCode rc = c.keptOpen ? SendVersionRequest() : Run(Command::CheckVersion);
    EXPECT_EQ(rc, rcReadError) << "a missing device is a read error, not a time-out";
    if (!c.keptOpen) {
      ExpectShownAsFailure(Command::CheckVersion, rc);
      EXPECT_EQ(LastPortFailure().kind, OpenFailure::NoSuchPort);
    }

    ASSERT_NO_FATAL_FAILURE(Plug());
    EXPECT_EQ(Run(Command::CheckVersion), rcOk);
    EXPECT_EQ(VersionInRx(), kVersion);
  }
}

// Noise on the line around a reply from a module played by the test: the
// receiver goes by the length byte and checks nothing else, so noise may
// make a reply end early, late or never; whatever it makes of it, the next
// exchange gets its own reply and nothing of the noise.
TEST(LineNoise, NoiseBeforeOrInsideAReplyDoesNotReachTheNextExchange) {
  const std::string clean = "02 30 0B 10 31 2E 30 35 41 42 43 44 45 46 57 03";
  const struct {
    const char* what;
    std::string sent;
    ResultCode rc;
  } cases[] = {
      {"noise before", "00 FF 41 03 15 82 0D 0A " + clean, rcOk},
      // On a clean line the first whole frame after a start byte is the
      // answer, whatever made it: here a false start takes the reply's head.
      {"a start byte in the noise", "02 77 " + clean, rcOk},
      {"noise shaped like a power reply", "02 41 " + clean, rcOk},
      {"a byte too many inside", "02 30 0B 10 31 2E 30 35 99 41 42 43 44 45 46 57 03", rcOk},
      {"a byte lost inside", "02 30 0B 10 31 2E 30 41 42 43 44 45 46 57 03", rcTimeout},
      {"the length byte hit, larger", "02 30 8B 10 31 2E 30 35 41 42 43 44 45 46 57 03",
       rcTimeout},
      {"the length byte hit, smaller", "02 30 03 10 31 2E 30 35 41 42 43 44 45 46 57 03", rcOk},
      {"the code byte hit into a NAK", "02 15 0B 10 31 2E 30 35 41 42 43 44 45 46 57 03", rcNak},
      {"a burst of start bytes", "02 02 02 02 02 02 02 02 02 02 " + clean, rcOk},
  };
  test::PtyPort pty;
  PlainMemo rx;
  LinkIo io;
  io.receiveLog = &rx;
  const ScopedView attached(io);
  PortHandle = kPortNeverOpened;
  ASSERT_TRUE(OpenComPort8N1(1));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::thread module([&] {
      pty.Receive();
      pty.Send(Bytes(c.sent));
    });
    EXPECT_EQ(SendVersionRequest(), c.rc);
    module.join();
    if (c.sent.rfind("00", 0) == 0) {
      EXPECT_EQ(VersionInRx(), kVersion) << "the real reply, never the noise before it";
    }

    std::thread next([&] {
      pty.Receive();
      pty.Send(Bytes(clean));
    });
    rx.SetText("");
    EXPECT_EQ(SendVersionRequest(), rcOk);
    next.join();
    // The noise's tail may be set aside before it, on a line of its own.
    const std::string text = rx.Text();
    const std::string last = clean + " \n";
    ASSERT_GE(text.size(), last.size());
    EXPECT_EQ(text.substr(text.size() - last.size()), last) << "the next reply, from its STX";
    EXPECT_TRUE(text.size() == last.size() || text.rfind("Discarded >> ", 0) == 0) << text;
    EXPECT_EQ(VersionInRx(), kVersion);
  }
  CloseComPort();
}

}  // namespace
}  // namespace corvant
