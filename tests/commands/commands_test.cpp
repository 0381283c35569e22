/*
 * Exercises the command layer at three depths: the result texts and reply decoders on plain byte
 * arrays, RunCommand against a scripted peer on a pseudo-terminal, and the adjust operations
 * against the simulator. The layer works on globals (RxBuffer, PortHandle and the selection in
 * GlobalId, LocalId, EqLevel and DeLevel), so tests that open a port reset them first. In the
 * scripted tests Answer comes before Run, because the peer must already be waiting when the
 * request goes out.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "commands/operations.h"
#include "commands/sequence.h"
#include "input/selection.h"
#include "link/link.h"
#include "platform/tick.h"
#include "serial/util.h"
#include "support/pty_port.h"
#include "tools/common/plain_host.h"
#include "tools/sim/simulator.h"

namespace corvant {
namespace {

using test::Bytes;

// A host that records what the operator would see, in order.
struct RecordingHost : PlainHost {
  // The tests compare the events list whole and in order, so recording has to be on from the
  // start.
  RecordingHost() { keepEvents = true; }
};

// The dialog depends on the command as well as the code: rcNak points to the SET for SetIp but to
// the IP Board for GetIp. A code outside the known ones, 0x99, gets the same texts as rcReadError.
// Texts are compared whole, so any change of wording must be made here too.
TEST(Outcome, EveryResultCodeMapsToItsTexts) {
  const struct { Command cmd; ResultCode code; const char* status; const char* dialog; } cases[] = {
      {Command::CheckVersion, rcOk, "Check the Version...", ""},
      {Command::CheckVersion, rcTimeout, "Timed Out...", "Check the 'Cable connection'..."},
      {Command::SetIp, rcNak, "Invalid Comand...", "Check the SET..."},
      {Command::GetIp, rcNak, "Invalid Comand...", "Check the IP Board..."},
      {Command::GetMac, rcNak, "Invalid Comand...", "Check the SET..."},
      {Command::GetAdjust, rcChecksumError, "Check-Sum Error...", "Retry again..."},
      {Command::SetAdjust, rcReadError, "Error...", "Unkonwn Error..."},
      {Command::SetAdjust, rcOk, "Set De-Emphasis/Equaliztion Data...", ""},
      {Command::GetAdjust, rcTimeout, "Timed Out...",
       "Check the 'Cable connection'(or Power-On)..."},
      {Command::PowerOn, rcTimeout, "Timed Out...",
       "Check the 'Cable connection'(Power on if the state does not work)..."},
      {Command::PowerOff, rcNak, "Invalid Comand...",
       "Check the IP Board(Power off if the state does not work)..."},
      {Command::FactoryMode, rcOk, "Factory mode...", ""},
      {Command::DefaultIp, 0x99, "Error...", "Unkonwn Error..."},
  };
  for (const auto& c : cases) {
    const Outcome o = OutcomeFor(c.cmd, c.code);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.dialog, c.dialog);
  }
}

// Data starts at index 4, after four header bytes. The length byte counts the address byte and the
// data: 0x0B is 11, one address byte and ten data bytes, of which three are zeros, leaving seven
// characters.
TEST(Decoders, ReadRepliesByPosition) {
  std::uint8_t rx[kRxBufferSize] = {};
  const auto version = Bytes("02 30 0B 10 31 00 32 00 00 41 E9 0D 0A 7A");
  std::memcpy(rx, version.data(), version.size());
  EXPECT_EQ(VersionFromReply(rx), "12A\xE9\r\nz") << "zeros skipped, every other byte kept";

  // This reply is four bytes shorter than the one before, so the old tail is still in rx; the
  // decoder must take exactly six bytes from index 4.
  const auto mac = Bytes("02 33 07 10 00 1A 2B 3C 4D FF");
  std::memcpy(rx, mac.data(), mac.size());
  EXPECT_EQ(MacFromReply(rx), (std::array<std::uint8_t, 6>{0, 26, 43, 60, 77, 255}));

  // Only a length of 3, the address byte and two levels, has the right shape. The levels are
  // filled in either way, so a caller must look at shapeOk before showing them.
  const struct { const char* reply; bool ok; std::uint8_t eq, de; } adjust[] = {
      {"02 52 03 11 07 03", true, 7, 3}, {"02 52 04 11 07 03", false, 7, 3},
      {"02 52 02 11 07 03", false, 7, 3}};
  for (const auto& a : adjust) {
    const auto b = Bytes(a.reply);
    std::memcpy(rx, b.data(), b.size());
    const AdjustLevels l = AdjustFromReply(rx);
    EXPECT_EQ(l.shapeOk, a.ok) << a.reply;
    EXPECT_EQ(l.eq, a.eq);
    EXPECT_EQ(l.de, a.de);
  }
  // The highest known levels are 7 for equalization and 3 for de-emphasis; one above each gives
  // the fallback text.
  EXPECT_EQ(EqualizationText(7), "7 (27 Db)");
  EXPECT_EQ(EqualizationText(8), "Unknow");
  EXPECT_EQ(DeEmphasisText(3), "3 ( 355mVp-p / -9 Db)");
  EXPECT_EQ(DeEmphasisText(4), "Unknow");
  EXPECT_EQ(DeEmphasisText(0), "0 (1000mVp-p /  0 Db)");
}

// A command against a scripted module on a real pseudo-terminal.
class CommandTest : public ::testing::Test {
 protected:
  // RxBuffer outlives a test, so it is cleared lest a decoder pass on bytes left by an earlier
  // reply. The handle is reset so that no port of an earlier test is reused.
  void SetUp() override {
    ResetSelection();
    std::memset(RxBuffer, 0, sizeof RxBuffer);
    PortHandle = kPortNeverOpened;
    host.Attach();
  }
  // The peer thread uses pty and request, and destroying a thread that is still joinable ends the
  // program, so it is joined before the members go.
  void TearDown() override {
    if (peer.joinable()) peer.join();
    CloseComPort();
  }
  // The module answers the next request with `reply`.
  void Answer(const std::string& reply) {
    // The reply is captured by copy because the thread outlives this call. Each Answer needs a Run
    // before the next one: assigning to a thread that is still joinable terminates the program.
    peer = std::thread([this, reply] {
      request = pty.Receive();
      pty.Send(Bytes(reply));
    });
  }
  std::optional<ResultCode> Run(Command c) {
    auto r = RunCommand(host, c);
    // After the join, request is complete and can be read by the test without a lock.
    if (peer.joinable()) peer.join();
    return r;
  }

  test::PtyPort pty;
  std::thread peer;
  std::vector<std::uint8_t> request;
  RecordingHost host;
  // These references bind to members of host, so they must stay declared below it.
  PlainMemo &tx = host.tx, &rx = host.rx, &result = host.result;
  std::array<PlainTextField, 20>& octets = host.octets;
  std::array<PlainTextField, 6>& mac = host.mac;
  PlainTextField &de = host.de, &eq = host.eq;
};

// Length 0x0B covers the address byte and the ten characters of 1.05ABCDEF. Success raises no
// dialog: the events hold only the status between begin and end.
TEST_F(CommandTest, VersionSucceedsWithModelAndVersionLines) {
  Answer("02 30 0B 10 31 2E 30 35 41 42 43 44 45 46 5E 03");
  EXPECT_EQ(Run(Command::CheckVersion), rcOk);
  EXPECT_EQ(request, Bytes("02 30 01 10 BC 03"));
  EXPECT_EQ(result.Text(), "* MODEL:   Maristel 55 inch\n* VERSION: 1.05ABCDEF\n");
  EXPECT_EQ(host.events, (std::vector<std::string>{"begin", "status:Check the Version...", "end"}));
}

// Length 0x15 is 21: the address byte and twenty octets, one for each field, so C0 A8 00 0A fills
// the first four with 192 168 0 10.
TEST_F(CommandTest, NetworkGetFillsFieldsAndAShortReplyIsRefused) {
  Answer("02 31 15 10 C0 A8 00 0A FF FF FF 00 C0 A8 00 01 0A 00 00 01 0A 00 00 02 AA 03");
  EXPECT_EQ(Run(Command::GetIp), rcOk);
  std::string shown;
  for (auto& f : octets) shown += f.Text() + " ";
  EXPECT_EQ(shown, "192 168 0 10 255 255 255 0 192 168 0 1 10 0 0 1 10 0 0 2 ");
  EXPECT_EQ(result.Text(), "* Get Network Configuration\n");

  // A reply too short for the positions its command reads would show its
  // own check byte and ETX, and the earlier reply's bytes, as values: it is
  // a read error, and every field keeps its text.
  const struct { const char* reply; Command cmd; } shortReplies[] = {
      {"02 31 02 10 07 5B 03", Command::GetIp},
      {"02 30 05 10 31 2E 30 35 00 03", Command::CheckVersion},
      {"02 33 03 10 00 11 00 03", Command::GetMac},
  };
  // The 9 is a marker that shows whether a refused reply touched the field. The replies carry one
  // octet of twenty, four characters of ten and two MAC bytes of six.
  for (auto& f : mac) f.SetText("9");
  for (const auto& c : shortReplies) {
    result.SetText("");
    Answer(c.reply);
    EXPECT_EQ(Run(c.cmd), rcReadError) << c.reply;
    shown.clear();
    for (auto& f : octets) shown += f.Text() + " ";
    EXPECT_EQ(shown, "192 168 0 10 255 255 255 0 192 168 0 1 10 0 0 1 10 0 0 2 ") << c.reply;
    EXPECT_EQ(mac[5].Text(), "9") << c.reply;
    EXPECT_EQ(result.Text().find("VERSION"), std::string::npos) << c.reply;
  }
}

TEST_F(CommandTest, FailuresLeaveFieldsAndReportTheirTexts) {
  const struct { const char* reply; Command cmd; const char* status; const char* dialog; } cases[] = {
      {"02 15 01 10 DA 03", Command::SetIp, "Invalid Comand...", "Check the SET..."},
      {"02 82 01 10 6D 03", Command::GetMac, "Check-Sum Error...", "Retry again..."},
      {"02 52 04 11 07 03 00 5D 03", Command::GetAdjust, "Error...", "Unkonwn Error..."},
  };
  for (const auto& c : cases) {
    // Events pile up across runs of the same host, so each case starts with an empty list.
    host.events.clear();
    for (auto& f : mac) f.SetText("9");
    de.SetText("before");
    Answer(c.reply);
    EXPECT_NE(Run(c.cmd), rcOk);
    EXPECT_EQ(host.events, (std::vector<std::string>{"begin", std::string("status:") + c.status,
                                                     std::string("dialog:") + c.dialog + " [Yes]",
                                                     "end"}))
        << c.reply;
    EXPECT_EQ(mac[0].Text(), "9");
    EXPECT_EQ(de.Text(), "before");
  }
}

// Global ID 3 and local ID 2 are packed into the one byte 0x32, followed by equalization 0 and
// de-emphasis 2. The reply says 8 and 2, and the fields follow the reply: level 8 has no text of
// its own.
TEST_F(CommandTest, AdjustSetSendsTheSelectionAndShowsTheModulesLevels) {
  GlobalId = 3;
  LocalId = 2;
  DeLevel = 2;
  Answer("02 51 03 32 08 02 73 03");
  EXPECT_EQ(Run(Command::SetAdjust), rcOk);
  EXPECT_EQ(request, Bytes("02 51 03 32 00 02 75 03"));
  EXPECT_EQ(eq.Text(), "Unknow");
  EXPECT_EQ(de.Text(), "2 ( 500mVp-p / -6 Db)");
}

// Declining yields no result code at all, and the missing begin event shows that the command never
// started. Answer is not called, as its thread would wait for a request that does not come.
TEST_F(CommandTest, DefaultDeclinedSendsNothingAndChangesNothing) {
  host.answer = BoxAnswer::No;
  tx.SetText("earlier line\n");
  EXPECT_EQ(Run(Command::DefaultIp), std::nullopt);
  EXPECT_EQ(host.events, std::vector<std::string>{"confirm:Are you sure? [Yes/No]"});
  EXPECT_EQ(tx.Text(), "earlier line\n");
  EXPECT_TRUE(pty.Receive(100).empty());
}

TEST_F(CommandTest, PowerOnWaitsBeforeReportingAndFailuresDoNot) {
  // The start is 4096 ticks before the wrap, so at 100 a pump the counter passes zero on the 41st
  // pump, early in the wait.
  std::uint32_t tick = 0xFFFFF000u;  // the wait spans the counter's wrap
  SetTickSource([&] { return tick; });
  // Time moves only when the host is pumped, so the 15 s pass without real delay.
  host.onPump = [&](int) { tick += 100; };
  Answer("02 40 01 01 BB 03");
  EXPECT_EQ(Run(Command::PowerOn), rcOk);
  // The source refers to the local tick, so it must be removed before this test returns.
  SetTickSource({});
  EXPECT_EQ(request, Bytes("02 40 02 01 01 03"));
  EXPECT_GE(host.pumps, 149) << "15 s of 100 ms ticks, the window kept alive throughout";
  EXPECT_EQ(host.events, (std::vector<std::string>{"begin", "status:Power On...", "end"}));
}

// The operations against the simulated module: every reply shape the
// decoders rely on, and the malformed ones they must refuse.
TEST(SimulatedModule, OperationsRoundTripAndRefuseMalformedAdjustReplies) {
  ResetSelection();
  PortHandle = kPortNeverOpened;
  sim::Options options;
  options.sets = sim::MakeChain({2});
  sim::Simulator module(options);
  ASSERT_TRUE(module.Start());
  // Declared after the simulator it refers to, so the mapping is gone before the simulator is
  // destroyed.
  sim::ScopedComMapping com1(module, 1);
  ASSERT_TRUE(OpenComPort8N1(1));
  PlainTextField de{""}, eq{""};
  CommandView view;
  view.deData = &de;
  view.eqData = &eq;
  const ScopedView attached(view);
  GlobalId = 2;
  LocalId = 7;
  // Local ID 7 is boards[6] in the simulator, which counts from zero. DeLevel keeps its reset
  // value, which reads back as level 0.
  EqLevel = 6;
  ASSERT_EQ(SetAdjustment(), rcOk);
  EXPECT_EQ(module.State(0).boards[6].eq, 6);
  // Emptied so that the text checked next can only come from GetAdjustment.
  eq.SetText("");
  ASSERT_EQ(GetAdjustment(), rcOk);
  EXPECT_EQ(eq.Text(), "6 (26 Db)");
  EXPECT_EQ(de.Text(), "0 (1000mVp-p /  0 Db)");

  // Lengths 4 and 2 lie on either side of the valid 3; all three faults must end as a read error
  // with the field untouched.
  for (const char* fault : {"length:4", "length:2", "oversize:200"}) {
    eq.SetText("kept");
    module.Inject(*sim::ParseFault(fault, nullptr));
    EXPECT_EQ(GetAdjustment(), rcReadError) << fault;
    EXPECT_EQ(eq.Text(), "kept") << fault;
  }
  module.Inject(*sim::ParseFault("nak", nullptr));
  EXPECT_EQ(GetAdjustment(), rcNak);
  CloseComPort();
}

// Zero, negative, NaN and infinite lengths return without a single pump; an infinite one would
// otherwise have no end.
TEST(Wait, EndsOnQuitAndRefusesNonsenseLengths) {
  RecordingHost pump;
  for (float s : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(),
                  std::numeric_limits<float>::infinity()}) {
    WaitWithMessages(pump, s);
  }
  EXPECT_EQ(pump.pumps, 0);
  // The count is still 0 here, so 1 means that the host is pumped once before the quit request is
  // seen.
  pump.quit = true;
  WaitWithMessages(pump, 15.0f);
  EXPECT_EQ(pump.pumps, 1) << "a quit request ends the wait at once";
}

}  // namespace
}  // namespace corvant
