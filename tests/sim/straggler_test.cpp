// Bytes that answer another exchange — a reply after its limit, the tail of
// a cut-off one, a late NAK — and modules that shape their replies their own
// way, through the window's command sequence on a real pseudo-terminal.
#include <gtest/gtest.h>

#include <chrono>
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
#include "tools/common/plain_host.h"
#include "tools/sim/simulator.h"

namespace corvant {
namespace {

using test::Bytes;
using test::Sealed;


// The window's host: boxes answered at once, the pump sleeping as an idle
// event loop does, the line watched with the window's hold.
struct WindowHost : PlainHost {
  WindowHost() {
    onPump = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    LinkIo io = Io();
    io.pump = this;
    io.holdAfterFailureMs = 1000;
    view.emplace(io, View());
  }
  std::optional<ScopedView> view;
};

// The window's line as at start: nothing selected, nothing received, no port.
void FreshWindowLine() {
  ResetSelection();
  std::memset(RxBuffer, 0, sizeof RxBuffer);
  PortHandle = kPortNeverOpened;
}

// The four cases a trial of the window found, each as the module played
// it: a first command whose answer comes late (or cut off, its rest late),
// then the operator's next command and the module's answer to that.
TEST(Stragglers, TheNextCommandEndsWithItsOwnOutcome) {
  const Frame versionLate = Sealed("02 30 0B 10 31 2E 30 35 41 42 43 44 45 46");
  Frame outOfTable = {kStx, 0x99, 21, 0x10};
  for (int i = 0; i < 20; ++i) outOfTable.push_back(static_cast<std::uint8_t>(0x41 + i));
  outOfTable.push_back(0x00);
  outOfTable.push_back(kEtx);
  // Its last octets are 00 00 02: a start byte inside the tail.
  const Frame network =
      Sealed("02 31 15 10 C0 A8 00 0A FF FF FF 00 C0 A8 00 01 0A 00 00 01 0A 00 00 02");
  const struct {
    const char* what;
    Command first;
    Frame early;  // sent at once for the first request
    Frame late;   // sent 200 ms after its limit
    Command next;
    Frame answer;  // the module's answer to the next request
    ResultCode want;
  } cases[] = {
      {"a late reply with the same code, then a NAK", Command::CheckVersion, {}, versionLate,
       Command::CheckVersion, Sealed("02 15 01 10"), rcNak},
      {"a late frame outside the table, then the real reply", Command::CheckVersion, {},
       outOfTable, Command::GetMac, Sealed("02 33 07 10 02 43 56 00 01 01"), rcOk},
      {"a cut-off reply whose tail holds 02, then the echo", Command::GetIp,
       Frame(network.begin(), network.begin() + 5), Frame(network.begin() + 5, network.end()),
       Command::SetAdjust, Sealed("02 51 03 16 05 00"), rcOk},
      {"a late NAK, then an acknowledgement", Command::GetIp, {}, Sealed("02 15 01 10"),
       Command::SetIp, Sealed("02 31 01 10"), rcOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::PtyPort pty;
    ResetSelection();
    LocalId = 6;  // an IF board: equalization
    EqLevel = 5;
    std::memset(RxBuffer, 0, sizeof RxBuffer);
    PortHandle = kPortNeverOpened;
    WindowHost host;
    std::vector<std::uint8_t> secondRequest;
    const std::uint32_t limit = c.first == Command::CheckVersion ? 500 : 1000;
    std::thread module([&] {
      pty.Receive(2000);
      if (!c.early.empty()) pty.Send(c.early);
      std::this_thread::sleep_for(std::chrono::milliseconds(limit + 200));
      pty.Send(c.late);
      secondRequest = pty.Receive(3000);
      pty.Send(c.answer);
    });
    EXPECT_EQ(RunCommand(host, c.first), rcTimeout);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(RunCommand(host, c.next), c.want);
    module.join();
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(800))
        << "the next request waits out the hold after a failure";
    ASSERT_FALSE(secondRequest.empty());
    EXPECT_EQ(host.status, OutcomeFor(c.next, c.want).status);
    const std::string rxLog = host.rx.Text();
    EXPECT_EQ(rxLog.rfind("Discarded >> ", 0), 0u) << "the straggler has a line of its own: "
                                                   << rxLog;
    const std::string answerLine = HexLine("", c.answer.data(), c.answer.size()) + "\n";
    EXPECT_EQ(rxLog.substr(rxLog.size() - std::min(rxLog.size(), answerLine.size())), answerLine);
    if (c.next == Command::GetMac) {
      EXPECT_EQ(host.mac[0].Text(), "2");
    }
    if (c.next == Command::SetAdjust) {
      EXPECT_EQ(host.eq.Text(), EqualizationText(5));
    }
  }
}

// A module shown to answer with an address byte of its own: a frame that
// carries the failed request's address is no sign that it answers that
// request, so the next request's own answer is taken.
TEST(Stragglers, AFixedAddressIsNoSignOfALateAnswer) {
  test::PtyPort pty;
  FreshWindowLine();
  WindowHost host;
  // Every answer carries address 0x20, the address of ID 2.
  const Frame version = Sealed("02 30 0B 20 31 2E 30 35 41 42 43 44 45 46");
  std::thread module([&] {
    pty.Receive(2000);
    pty.Send(version);  // ID 1 asked
    pty.Receive(2000);  // ID 2 asked: no answer
    pty.Receive(4000);
    pty.Send(version);  // ID 1 asked again
  });
  GlobalId = 1;
  EXPECT_EQ(RunCommand(host, Command::CheckVersion), rcOk);
  GlobalId = 2;
  EXPECT_EQ(RunCommand(host, Command::CheckVersion), rcTimeout);
  GlobalId = 1;
  EXPECT_EQ(RunCommand(host, Command::CheckVersion), rcOk);
  module.join();
}

// A network read unanswered, its answer 2.15 s after the request: after
// the watch, during the set that follows, which the module then refuses.
// A get and a set answered before (and a clean exchange after them) have
// shown their lengths, 21 and 1: the late answer is told apart and set
// aside, and the window shows the refusal, not a success.
TEST(Stragglers, ALateReadDuringTheSetThatFollowsIsToldApartByItsLength) {
  test::PtyPort pty;
  FreshWindowLine();
  WindowHost host;
  const Frame getReply =
      Sealed("02 31 15 10 C0 A8 00 0A FF FF FF 00 C0 A8 00 01 0A 00 00 01 0A 00 00 02");
  std::thread module([&] {
    pty.Receive(2000);
    pty.Send(getReply);
    pty.Receive(2000);
    pty.Send(Sealed("02 31 01 10"));  // the set acknowledged
    pty.Receive(2000);
    pty.Send(Sealed("02 30 0B 10 31 2E 30 35 41 42 43 44 45 46"));
    pty.Receive(2000);  // the read no answer comes for in time
    std::this_thread::sleep_for(std::chrono::milliseconds(2150));
    pty.Send(getReply);
    pty.Receive(3000);  // the set, already written by then
    pty.Send(Sealed("02 15 01 10"));
  });
  EXPECT_EQ(RunCommand(host, Command::GetIp), rcOk);
  EXPECT_EQ(RunCommand(host, Command::SetIp), rcOk);
  EXPECT_EQ(RunCommand(host, Command::CheckVersion), rcOk);
  EXPECT_EQ(RunCommand(host, Command::GetIp), rcTimeout);
  EXPECT_EQ(RunCommand(host, Command::SetIp), rcNak);
  module.join();
  EXPECT_EQ(host.status, OutcomeFor(Command::SetIp, rcNak).status);
  EXPECT_NE(host.rx.Text().find("Discarded >> "), std::string::npos) << host.rx.Text();
}

// Modules we have not met, each shaping its answers per kind of request:
// the window reads every command's values as it reads them from ours, and a
// write after a query is acknowledged (that none waits out its limit is the
// rule's own test, on a simulated clock).
TEST(Personalities, TheWindowWorksAgainstEachModule) {
  for (const char* traits :
       {"ack-code", "fixed-address", "check-xor", "check-none", "no-etx",
        "ack-code,fixed-address,check-none,no-etx", "ack-writes", "board-global-address",
        "ack-writes,board-global-address,nak-any-close", "code:31=default-ip,code:52=adjust-set",
        "random:4", "random:5"}) {
    SCOPED_TRACE(traits);
    sim::Options options;
    options.sets = sim::MakeChain({1});
    options.module = *sim::ParsePersonality(traits, nullptr);
    sim::Simulator module(options);
    ASSERT_TRUE(module.Start());
    sim::ScopedComMapping com1(module, 1);
    ResetSelection();
    PortHandle = kPortNeverOpened;
    WindowHost host;
    EXPECT_EQ(RunCommand(host, Command::CheckVersion), rcOk);
    EXPECT_EQ(RunCommand(host, Command::GetIp), rcOk);
    EXPECT_EQ(host.octets[0].Text(), "192");
    host.octets[3].SetText("77");
    EXPECT_EQ(RunCommand(host, Command::SetIp), rcOk);
    EXPECT_EQ(module.State(0).network[3], 77);
    EXPECT_EQ(RunCommand(host, Command::GetMac), rcOk);
    EXPECT_EQ(host.mac[5].Text(), "1");
    LocalId = 6;
    EqLevel = 4;
    EXPECT_EQ(RunCommand(host, Command::SetAdjust), rcOk);
    EXPECT_EQ(RunCommand(host, Command::GetAdjust), rcOk);
    EXPECT_EQ(host.eq.Text(), EqualizationText(4));
    EXPECT_EQ(RunCommand(host, Command::DefaultIp), rcOk);
    EXPECT_EQ(host.rx.Text().find("Discarded"), std::string::npos) << host.rx.Text();
    CloseComPort();
  }
}

}  // namespace
}  // namespace corvant
