/*
 * Covers port naming, the translation of setting codes, and opening, reading, writing and closing
 * a serial port through the global PortHandle. Most cases open a pseudo-terminal by port number,
 * while the test plays the far end through PtyPort or a rival opener through the slave path.
 * ScriptedComm takes the device's place where a line error or a failing open or close must happen
 * on demand. These helpers are constructed before the open they are to serve. PortHandle outlives
 * a test, so the fixture resets it around each one.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "serial/util.h"
#include "support/pty_port.h"
#include "support/scripted_comm.h"

namespace corvant {
namespace {

using test::Bytes;
using test::PtyPort;
using test::ScopedDeviceMap;
using test::ScriptedComm;

class SerialTest : public ::testing::Test {
 protected:
  void SetUp() override { PortHandle = kPortNeverOpened; }
  // Close comes before the reset: overwriting a live handle first would leave the port open with
  // nothing left to close it by.
  void TearDown() override { CloseComPort(); PortHandle = kPortNeverOpened; }
};

TEST(SerialNames, DeviceNameByPortNumber) {
  EXPECT_EQ(ComDeviceName(9), "COM9");
  // The prefix starts at two-digit numbers, where Windows needs the device path form; unescaped,
  // the name reads \\.\COM10.
  EXPECT_EQ(ComDeviceName(10), "\\\\.\\COM10");
  EXPECT_EQ(ComDeviceName(0), "COM0");
  EXPECT_EQ(ComDeviceName(60), "\\\\.\\COM60");
}

TEST(SerialNames, SettingsFromCodes) {
  // Codes are not the constants they select: in the first row parity code 2 gives none, in the
  // second code 0 gives odd. Inputs run stop then parity, the expected settings parity then stop.
  const struct { std::uint8_t b, d, s, p; CommSettings want; } cases[] = {
      {6, 1, 0, 2, {28, 115200, 8, kParityNone, kOneStopBit}},
      {0, 0, 1, 0, {28, 2400, 7, kParityOdd, kTwoStopBits}},
      {2, 1, 0, 1, {28, 9600, 8, kParityEven, kOneStopBit}},
      {7, 2, 9, 3, {28, 0, 0, kParityNone, kOneStopBit}},  // codes outside the table: field 0
  };
  for (const auto& c : cases) {
    const CommSettings s = SettingsFromCodes(c.b, c.d, c.s, c.p);
    EXPECT_EQ(s.length, c.want.length);
    EXPECT_EQ(s.baudRate, c.want.baudRate);
    EXPECT_EQ(s.byteSize, c.want.byteSize);
    EXPECT_EQ(s.parity, c.want.parity);
    EXPECT_EQ(s.stopBits, c.want.stopBits);
  }
}

TEST_F(SerialTest, OpensPseudoTerminalRaw115200And8N1) {
  PtyPort pty(3);
  ASSERT_TRUE(OpenComPort8N1(3));
  EXPECT_NE(PortHandle, kPortClosed);
  // Line settings belong to the terminal, not to a descriptor, so a second descriptor reads what
  // the open has set.
  const int fd = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY);
  termios t{};
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  close(fd);
  EXPECT_EQ(cfgetospeed(&t), B115200);
  // CSIZE is a field of several bits, so it is compared whole rather than tested for one flag.
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_FALSE(t.c_cflag & (PARENB | CSTOPB | CRTSCTS));
  EXPECT_FALSE(t.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP));
  EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_FALSE(t.c_oflag & OPOST);
  // With both at zero a read returns at once with whatever is queued, so callers wait with
  // WaitComPort before they read.
  EXPECT_EQ(t.c_cc[VMIN], 0);
  EXPECT_EQ(t.c_cc[VTIME], 0);
}

TEST_F(SerialTest, OpenFailsWithClosedMarkerForMissingOrUnusableDevices) {
  ScopedDeviceMap map("COM1 /dev/does-not-exist\nCOM2 /dev/null\n");
  const struct { int port; OpenFailure why; } cases[] = {
      {0, OpenFailure::NoSuchPort},  // "COM0"
      {5, OpenFailure::NoSuchPort},  // not in the map
      {1, OpenFailure::Missing},
      {2, OpenFailure::NotSerial},   // opens, but is no terminal
  };
  // The first row shows the marker moving from never opened to closed; later rows start from
  // closed and must stay there.
  for (const auto& c : cases) {
    EXPECT_FALSE(OpenComPort8N1(c.port)) << c.port;
    EXPECT_EQ(PortHandle, kPortClosed) << c.port;
    EXPECT_EQ(LastPortFailure().kind, c.why) << c.port;
  }
}

TEST_F(SerialTest, SecondOpenerInAnotherProcessIsRefused) {
  PtyPort pty;
  ASSERT_TRUE(OpenComPort8N1(1));
  const pid_t child = fork();
  if (child == 0) {
    // The fork copies the parent's handle. Since an open first closes the port already held, the
    // child must forget that copy to act as a stranger.
    PortHandle = kPortNeverOpened;  // the child's own view: nothing open
    // Exit code 3 means refused as busy, 4 refused for another reason, 0 wrongly let in. _exit
    // keeps the child from running the parent's test cleanup.
    _exit(OpenComPort8N1(1) ? 0 : (LastPortFailure().kind == OpenFailure::Busy ? 3 : 4));
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  // Reopening in this process works: the first handle is closed first.
  EXPECT_TRUE(OpenComPort8N1(1));
  // After a close, another opener is let in again.
  ASSERT_TRUE(CloseComPort());
  const int fd = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  close(fd);
}

// A program that ends without closing (as the window does after a command)
// must not lock an ordinary user out of the simulator's line.
TEST_F(SerialTest, HolderEndingWithoutCloseLeavesTheLineFreeForAnOrdinaryUser) {
  PtyPort pty;
  // Giving the device to the unprivileged user rules out file permissions as the cause of a
  // refusal. The change of owner itself needs root.
  ASSERT_EQ(chown(pty.SlavePath().c_str(), 65534, 65534), 0);
  const auto runChild = [](bool dropRights) {
    const pid_t child = fork();
    if (child == 0) {
      // The group goes first: once the user ID is dropped, the process may no longer change its
      // group.
      if (dropRights && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(5);
      PortHandle = kPortNeverOpened;
      _exit(OpenComPort8N1(1) ? 0 : 3);  // ends holding the port, no close
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by a signal yields -1, which matches none of its exit codes.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  ASSERT_EQ(runChild(false), 0);
  EXPECT_EQ(runChild(true), 0) << "the line must open again for a non-root user";
}

// Another program's exclusive hold is a busy port, also for root (whom the
// tty layer lets through), and its flag is left as it was.
TEST_F(SerialTest, AnotherProgramsExclusiveHoldIsBusyAndKeepsItsFlag) {
  PtyPort pty;
  const int other = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(other, 0);
  ASSERT_EQ(ioctl(other, TIOCEXCL), 0);
  EXPECT_FALSE(OpenComPort8N1(1));
  EXPECT_EQ(LastPortFailure().kind, OpenFailure::Busy);
  int exclusive = 0;
  ASSERT_EQ(ioctl(other, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1) << "the other program's flag is not ours to clear";
  ioctl(other, TIOCNXCL);
  close(other);
}

// Opening the wrong device by mistake (a terminal) must not leave it raw.
TEST_F(SerialTest, CloseHandsBackTheLineSettingsFoundAtOpen) {
  PtyPort pty;
  const int keeper = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(keeper, 0);
  termios before{};
  ASSERT_EQ(tcgetattr(keeper, &before), 0);
  // Cooked mode at 9600 differs from the raw 115200 an open sets, so a missing restore would show.
  before.c_lflag |= ICANON | ECHO | ISIG;
  cfsetospeed(&before, B9600);
  cfsetispeed(&before, B9600);
  ASSERT_EQ(tcsetattr(keeper, TCSANOW, &before), 0);
  ASSERT_TRUE(OpenComPort8N1(1));
  termios during{};
  ASSERT_EQ(tcgetattr(keeper, &during), 0);
  EXPECT_FALSE(during.c_lflag & ICANON);
  ASSERT_TRUE(CloseComPort());
  termios after{};
  ASSERT_EQ(tcgetattr(keeper, &after), 0);
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG), static_cast<tcflag_t>(ICANON | ECHO | ISIG));
  EXPECT_EQ(cfgetospeed(&after), B9600);
  close(keeper);
}

TEST_F(SerialTest, CloseBeforeAnyOpenAndTwiceChangesNothing) {
  // Closing with nothing open succeeds and keeps the marker, so never opened and closed stay
  // distinct.
  EXPECT_TRUE(CloseComPort());
  EXPECT_EQ(PortHandle, kPortNeverOpened);
  PtyPort pty;
  ASSERT_TRUE(OpenComPort8N1(1));
  EXPECT_TRUE(CloseComPort());
  EXPECT_EQ(PortHandle, kPortClosed);
  EXPECT_TRUE(CloseComPort());
  EXPECT_EQ(PortHandle, kPortClosed);
}

TEST_F(SerialTest, ReadAndWriteThroughThePseudoTerminal) {
  PtyPort pty;
  std::uint8_t b = 0;
  EXPECT_EQ(ReadComPort(&b, 1), -3) << "no port open: no status to act on";
  ASSERT_TRUE(OpenComPort8N1(1));
  EXPECT_EQ(ReadComPort(&b, 1), 0);
  // 0D is a telling byte: with ICRNL left on, the terminal would deliver it as 0A.
  pty.Send(Bytes("AA 00 0D"));
  WaitComPort(1000);
  std::vector<std::uint8_t> got;
  for (int i = 0; i < 3; ++i) {
    WaitComPort(1000);
    ASSERT_EQ(ReadComPort(&b, 1), 1);
    got.push_back(b);
  }
  EXPECT_EQ(got, Bytes("AA 00 0D")) << "zero bytes and CR pass unchanged";
  const auto frame = Bytes("02 30 01 10 BC 03");
  // The result 1 means success, not a byte count: this frame has six bytes.
  EXPECT_EQ(WriteComPort(frame.data(), static_cast<std::uint32_t>(frame.size())), 1);
  EXPECT_EQ(pty.Receive(), frame);
}

TEST_F(SerialTest, WriteDiscardsInputNotYetRead) {
  PtyPort pty;
  ASSERT_TRUE(OpenComPort8N1(1));
  pty.Send(Bytes("02 31 02"));
  // The bytes must have arrived before the write; any arriving after the discard would be read
  // below and fail the test.
  WaitComPort(1000);
  const std::uint8_t req[] = {0x02};
  ASSERT_EQ(WriteComPort(req, 1), 1);
  std::uint8_t b = 0;
  EXPECT_EQ(ReadComPort(&b, 1), 0);
}

TEST_F(SerialTest, HangUpIsAReadErrorNotAQuietLine) {
  PtyPort pty;
  ASSERT_TRUE(OpenComPort8N1(1));
  pty.HangUp();
  std::uint8_t b = 0;
  // A quiet line reads as 0, so -3 is what lets a caller tell a lost line from one still silent.
  EXPECT_EQ(ReadComPort(&b, 1), -3);
}

TEST_F(SerialTest, LineErrorFailsOneReadAndIsCleared) {
  ScriptedComm line;
  ASSERT_TRUE(OpenComPort8N1(1));
  line.input = {0x02, 0x30};
  line.pendingErrors = kCommErrFrame;
  std::uint8_t b = 0;
  // The pending error is reported before any byte is taken, so the next read still gets 0x02, the
  // first in the queue.
  EXPECT_EQ(ReadComPort(&b, 1), -3);
  EXPECT_EQ(line.input.size(), 2u) << "queued bytes stay queued";
  EXPECT_EQ(ReadComPort(&b, 1), 1);
  EXPECT_EQ(b, 0x02);
}

TEST_F(SerialTest, ScriptedOpenAndCloseFailures) {
  ScriptedComm line;
  // One step fails at a time, with the previous one restored, so each refusal has a single cause.
  line.settingsReadable = false;
  EXPECT_FALSE(OpenComPort8N1(1));
  EXPECT_EQ(PortHandle, kPortClosed);
  line.settingsReadable = true;
  line.settingsAccepted = false;
  EXPECT_FALSE(OpenComPort8N1(1));
  EXPECT_EQ(PortHandle, kPortClosed);
  line.settingsAccepted = true;
  ASSERT_TRUE(OpenComPort8N1(12));
  EXPECT_EQ(line.opened.back(), "\\\\.\\COM12");
  const CommHandle open = PortHandle;
  line.closeOk = false;
  EXPECT_FALSE(CloseComPort());
  EXPECT_EQ(PortHandle, open) << "a failed close leaves the handle";
  line.closeOk = true;
  // The retry can succeed because the failed close kept the handle.
  EXPECT_TRUE(CloseComPort());
}

}  // namespace
}  // namespace corvant
