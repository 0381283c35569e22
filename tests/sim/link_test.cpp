// The simulator against the core's own builders and receiver, through a
// real pseudo-terminal opened as COM1 from a map file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <thread>

#include "input/selection.h"
#include "link/link.h"
#include "link/traffic_log.h"
#include "serial/util.h"
#include "support/pty_port.h"
#include "tools/sim/control.h"
#include "tools/sim/simulator.h"

namespace corvant {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::Bytes;

// The head of a frame with its sum check and ETX appended.
Frame Sealed(Frame head) {
  // The check covers the head from STX on, so it is computed before ETX goes in. It is the
  // complement of the byte sum: in hex, 02 30 01 10 adds up to 43 and gives BC. The count is
  // passed in one byte, so a head must stay within 255 bytes.
  head.push_back(CalcChecksum(head.data(), static_cast<std::uint8_t>(head.size())));
  head.push_back(kEtx);
  return head;
}
Frame SealedHex(const std::string& hex) { return Sealed(Bytes(hex)); }

// Copies the receiver's global buffer, so it shows the latest reply only until the next request.
// The cap keeps the copy inside the buffer whatever RxLength says.
Frame Reply() { return Frame(RxBuffer, RxBuffer + std::min(RxLength, kRxBufferSize)); }
// Skips STX, command, length and address, then takes the ten version characters. It looks at no
// length or result code, so the caller must have seen rcOk first.
std::string VersionText() { return std::string(RxBuffer + 4, RxBuffer + 14); }

// The length 0x0B is 11: the address byte and ten characters. With STX, command, length, check and
// ETX the whole reply is 16 bytes, the figure the fault and timing tests count from.
Frame VersionReply(std::uint8_t address) {
  Frame head = {kStx, kCmdVersion, 0x0B, address};
  for (const char c : std::string("1.05ABCDEF")) head.push_back(static_cast<std::uint8_t>(c));
  return Sealed(head);
}

// A misspelt fault fails the test with the parser's message but does not stop it: the caller goes
// on with a default Fault.
sim::Fault FaultOf(const char* text) {
  std::string error;
  const auto f = sim::ParseFault(text, &error);
  EXPECT_TRUE(f) << error;
  return f.value_or(sim::Fault{});
}

// Counts on the steady clock, so a change of the system time cannot upset a limit. Part
// milliseconds are cut off, so 99.9 reads as 99.
long MsSince(Clock::time_point t0) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0)
                               .count());
}

// Gives each test a fresh simulator on a pseudo-terminal, opened through the same link code the
// program uses. Requests take their target from the globals GlobalId and LocalId and leave the
// answer in RxBuffer and RxLength, so a test sets the ids before sending and reads the reply
// before the next request. In the default chain State(0) is set 1 and State(1) is set 3.
class SimLink : public ::testing::Test {
 protected:
  void SetUp() override {
    // The selection and the receive buffer are globals that outlive a test. Without these two
    // resets, an id or a reply left by the previous test could make this one pass or fail.
    ResetSelection();
    std::memset(RxBuffer, 0, sizeof RxBuffer);
    LinkIo io;
    io.transmitLog = &tx;
    io.receiveLog = &rx;
    // The link gets pointers to the fixture's own fields, in the order of the twenty octets. A
    // test fills these fields to choose what a network set request sends.
    for (std::size_t i = 0; i < fields.size(); ++i) io.octets[i] = &fields[i];
    AttachLinkIo(io);
    Plug({1, 3});
  }
  void TearDown() override {
    Unplug();
    // Detaches the logs and fields before the fixture that owns them is destroyed, so the link
    // keeps no pointer to them.
    AttachLinkIo({});
  }

  void Plug(const std::vector<std::uint8_t>& ids, std::uint32_t baud = 0) {
    sim::Options options;
    options.sets = sim::MakeChain(ids);
    options.baud = baud;
    Plug(std::move(options));
  }
  // Replaces whatever is plugged in. The order is fixed: the simulator must have started before
  // COM1 can be mapped to its line, and the mapping must exist before the port is opened. The
  // assertions leave only this function, which is why tests that plug again wrap the call in
  // ASSERT_NO_FATAL_FAILURE.
  void Plug(sim::Options options) {
    Unplug();
    sim_ = std::make_unique<sim::Simulator>(std::move(options));
    ASSERT_TRUE(sim_->Start()) << sim_->Error();
    com1_ = std::make_unique<sim::ScopedComMapping>(*sim_, 1);
    ASSERT_TRUE(com1_->Ok()) << sim_->Error();
    // Puts the handle back to its initial state, so the open below does not depend on what an
    // earlier line left behind.
    PortHandle = kPortNeverOpened;
    ASSERT_TRUE(OpenComPort8N1(1));
  }
  // Takes things down in the reverse order of Plug: the port, then the mapping, which was built on
  // the simulator, then the simulator. It also runs before anything is plugged in, from the first
  // Plug of each test.
  void Unplug() {
    CloseComPort();
    com1_.reset();
    sim_.reset();
  }

  // A frame the builders would not make, written the way they write theirs.
  ResultCode Ask(const Frame& f, std::uint32_t limitMs = 300) {
    WriteComPort(f.data(), static_cast<std::uint32_t>(f.size()));
    return ReceiveResponse(limitMs);
  }

  // Valid only while something is plugged in. Another Plug destroys the simulator, so a reference
  // kept across it would dangle.
  sim::Simulator& Sim() { return *sim_; }

  PlainMemo tx, rx;
  std::array<PlainTextField, 20> fields;
  // Declared before the mapping so that destruction, which runs in reverse, also drops the mapping
  // first.
  std::unique_ptr<sim::Simulator> sim_;
  std::unique_ptr<sim::ScopedComMapping> com1_;
};

TEST_F(SimLink, VersionComesBackFromEachSetOnTheChain) {
  for (const std::uint8_t id : std::array<std::uint8_t, 2>{1, 3}) {
    GlobalId = id;
    ASSERT_EQ(SendVersionRequest(), rcOk) << int(id);
    EXPECT_EQ(VersionText(), "1.05ABCDEF");
    EXPECT_EQ(Reply(), VersionReply(GlobalAddress(id)));
  }
  // The set number sits in the high half of the address byte: 1 gives 10 and 3 gives 30 in hex.
  // The sums 43 and 63 then give the checks BC and 9C.
  EXPECT_EQ(Sim().Requests(),
            (std::vector<Frame>{Bytes("02 30 01 10 BC 03"), Bytes("02 30 01 30 9C 03")}))
      << "the record holds the request bytes exactly as they came";
}

TEST_F(SimLink, NetworkSettingsSetThenGetThenDefaultPerSet) {
  const NetworkOctets mine = {10, 1, 2, 3, 255, 255, 0, 0, 10, 1, 0, 1, 1, 1, 1, 1, 9, 9, 9, 9};
  const NetworkOctets defaults = {192, 168, 0, 10, 255, 255, 255, 0, 192, 168,
                                  0,   1,   8, 8,  8,   8,   8,   8, 4,   4};
  // The octets follow the four bytes STX, command, length and address, so they fill positions 4 to
  // 23.
  const auto received = [] {
    NetworkOctets o{};
    std::copy(RxBuffer + 4, RxBuffer + 24, o.begin());
    return o;
  };
  GlobalId = 3;
  // The set request reads its octets from the attached fields as text, the way the window's edits
  // supply them.
  for (std::size_t i = 0; i < fields.size(); ++i) fields[i].SetText(std::to_string(mine[i]));
  ASSERT_EQ(SendNetworkRequest(true), rcOk);
  EXPECT_EQ(Sim().State(1).network, mine);
  EXPECT_EQ(Sim().State(0).network, defaults) << "set 1 is another display";

  ASSERT_EQ(SendNetworkRequest(false), rcOk);
  EXPECT_EQ(RxBuffer[2], 21) << "address byte and twenty octets";
  EXPECT_EQ(received(), mine);

  ASSERT_EQ(SendNetworkDefaultRequest(), rcOk);
  // The default request is only acknowledged, so a separate get is needed to see that the settings
  // really went back.
  ASSERT_EQ(SendNetworkRequest(false), rcOk);
  EXPECT_EQ(received(), defaults);
}

TEST_F(SimLink, LevelsSetThenGetOnEveryBoard) {
  GlobalId = 3;
  // Remembers what each board was sent. All eight are set before any is read back, so a simulator
  // that kept one shared pair of levels would fail the second loop.
  std::array<sim::BoardLevels, sim::kBoards> want{};
  for (std::uint8_t b = 1; b <= 8; ++b) {
    LocalId = b;
    // What the window sends: the level the board has, 0 for the other.
    EqLevel = b <= 4 ? 0 : static_cast<std::uint8_t>(12 - b);
    // Each board gets a value of its own within its range: boards 1 to 4 get de-emphasis 3 down to
    // 0, boards 5 to 8 equalization 7 down to 4. Board 1 thus stores {0, 3} and board 5 stores {7,
    // 0}.
    DeLevel = b <= 4 ? static_cast<std::uint8_t>(4 - b) : 0;
    want[b - 1u] = {EqLevel, DeLevel};
    ASSERT_EQ(SendAdjustSetRequest(), rcOk) << int(b);
    EXPECT_EQ(Reply(), Sealed({kStx, kCmdAdjustSet, 3, BoardAddress(3, b), EqLevel, DeLevel}));
  }
  for (std::uint8_t b = 1; b <= 8; ++b) {
    LocalId = b;
    ASSERT_EQ(SendAdjustGetRequest(), rcOk) << int(b);
    EXPECT_EQ(Reply(), Sealed({kStx, kCmdAdjustGet, 3, BoardAddress(3, b), want[b - 1u].eq,
                               want[b - 1u].de}))
        << "board " << int(b) << " keeps its own levels";
  }
  for (std::size_t b = 0; b < sim::kBoards; ++b) {
    EXPECT_EQ(Sim().State(1).boards[b].eq, want[b].eq);
    EXPECT_EQ(Sim().State(1).boards[b].de, want[b].de);
    EXPECT_EQ(Sim().State(0).boards[b].eq + Sim().State(0).boards[b].de, 0) << "set 1 untouched";
  }
}

TEST_F(SimLink, MacIsPerSetUnlessWiredTwice) {
  // Chooses the set itself and copies the address out, because the next request overwrites
  // RxBuffer. The checks inside are EXPECT, since an ASSERT cannot be used in a function that
  // returns a value. The length 7 is the address byte and six MAC bytes.
  const auto mac = [](std::uint8_t id) {
    GlobalId = id;
    EXPECT_EQ(SendMacRequest(), rcOk);
    EXPECT_EQ(RxBuffer[2], 7);
    sim::Mac m{};
    std::copy(RxBuffer + 4, RxBuffer + 10, m.begin());
    return m;
  };
  const sim::Mac one = mac(1), three = mac(3);
  EXPECT_EQ(one, Sim().State(0).mac);
  EXPECT_EQ(three, Sim().State(1).mac);
  EXPECT_NE(one, three);

  sim::Options cloned;
  cloned.sets = sim::MakeChain({1, 2});
  cloned.sets[1].mac = cloned.sets[0].mac;
  ASSERT_NO_FATAL_FAILURE(Plug(cloned));
  EXPECT_EQ(mac(1), mac(2));
}

TEST_F(SimLink, PowerAndFactoryModeAreAcknowledgedAndKept) {
  GlobalId = 3;
  ASSERT_EQ(SendPowerRequest(kCmdPowerOff), rcOk);
  // Power and factory mode frames carry the plain set number, 03 here, where the version request
  // to the same set carries 30 in hex.
  EXPECT_EQ(Reply(), SealedHex("02 41 01 03"));
  EXPECT_FALSE(Sim().State(1).powerOn);
  EXPECT_TRUE(Sim().State(0).powerOn);
  ASSERT_EQ(SendPowerRequest(kCmdPowerOn), rcOk);
  EXPECT_TRUE(Sim().State(1).powerOn);
  ASSERT_EQ(SendFactoryModeRequest(), rcOk);
  EXPECT_EQ(Reply(), SealedHex("02 FE 01 03"));
  EXPECT_TRUE(Sim().State(1).factoryMode);
  // Factory mode is kept apart from power: switching it on must leave the power state alone.
  EXPECT_TRUE(Sim().State(1).powerOn);
}

TEST_F(SimLink, RequestsNamingNoSetOnTheChainGetSilence) {
  const struct { const char* what; Frame request; } cases[] = {
      {"version to set 2", BuildVersionRequest(2)},
      {"version in board form", SealedHex("02 30 01 11")},
      {"adjust to set 2", BuildAdjustGetRequest(2, 1)},
      {"power to set 2", BuildPowerRequest(kCmdPowerOff, 2)},
      {"power in global form", Bytes("02 41 02 10 01 03")},
      {"factory mode to set 9", BuildFactoryModeRequest(9)},
      {"no address byte", SealedHex("02 30 00")},
  };
  for (const auto& c : cases) {
    // A timeout alone could also mean that the frame was never recognised. The record checked
    // below tells the two apart: the request was taken whole and nothing was given back.
    EXPECT_EQ(Ask(c.request, 200), rcTimeout) << c.what;
    ASSERT_FALSE(Sim().Record().empty());
    EXPECT_EQ(Sim().Record().back().request, c.request) << c.what << ": taken, not answered";
    EXPECT_TRUE(Sim().Record().back().given.empty()) << c.what;
  }
  EXPECT_EQ(rx.Text(), "");
  // Two of the cases were power-off requests. Neither may reach set 1, not even the one whose
  // address byte is set 1's global form.
  EXPECT_TRUE(Sim().State(0).powerOn);
}

TEST_F(SimLink, RefusalsCarryTheirCodeAndChangeNothing) {
  Frame setShort = Bytes("02 31 16 10 01");
  setShort.resize(3 + 0x16, 0x00);
  const struct { const char* what; Frame request; ResultCode rc; } cases[] = {
      {"bad sum check", Bytes("02 30 01 10 BD 03"), rcChecksumError},
      {"sum check where XOR belongs", SealedHex("02 FE 02 01 02"), rcChecksumError},
      {"bad check on adjust set", Bytes("02 51 03 12 00 02 00 03"), rcChecksumError},
      {"no ETX where the length says", Bytes("02 30 01 10 BC 04"), rcChecksumError},
      {"unknown command", SealedHex("02 34 01 10"), rcNak},
      {"version with length 2", SealedHex("02 30 02 10 00"), rcNak},
      {"network neither get nor set", SealedHex("02 31 02 10 02"), rcNak},
      {"network set an octet short", Sealed(setShort), rcNak},
      {"board 0", SealedHex("02 52 01 10"), rcNak},
      {"board 9", SealedHex("02 52 01 19"), rcNak},
      {"de-emphasis 4 on QI board 1", SealedHex("02 51 03 11 00 04"), rcNak},
      {"equalization 8 on IF board 5", SealedHex("02 51 03 15 08 00"), rcNak},
      {"equalization on QI board 1", Bytes("02 51 03 11 07 03 8E 03"), rcNak},
      {"de-emphasis on IF board 6", SealedHex("02 51 03 16 00 01"), rcNak},
      {"power payload not 01", Bytes("02 40 02 01 02 03"), rcNak},
  };
  for (const auto& c : cases) {
    // Emptied for each case, so that the comparison below sees this refusal's line and no earlier
    // one.
    rx.SetText("");
    EXPECT_EQ(Ask(c.request), c.rc) << c.what;
    // A refusal has length 1 and repeats the request's address byte, even when the request's check
    // was wrong. Only the code tells a NAK from a check error.
    const Frame expected =
        Sealed({kStx, c.rc == rcNak ? kNakCode : kCheckErrorCode, 0x01, c.request[3]});
    EXPECT_EQ(Reply(), expected) << c.what;
    EXPECT_EQ(rx.Text(), HexLine("", expected.data(), expected.size()) + "\n") << c.what;
  }
  // Read once after all the refusals, so a single request that was refused but still acted on
  // would show here.
  const sim::DisplaySet one = Sim().State(0);
  for (const auto& b : one.boards) EXPECT_EQ(b.eq + b.de, 0);
  EXPECT_EQ(one.network, sim::DefaultNetwork());
  EXPECT_TRUE(one.powerOn);
}

TEST_F(SimLink, EachFaultGivesItsResult) {
  const Frame clean = VersionReply(0x10);
  // The byte counts start from the 16 of a clean reply: stray:40 gives 40 + 16 = 56, garbage:500
  // gives 516, and short:12 leaves 4. split:16:20 sends 16 pieces with 15 gaps of 20 ms, hence at
  // least 300 ms.
  const struct {
    const char* fault;
    ResultCode rc;
    std::size_t given;  // bytes put on the line
    bool intact;        // the version still reaches RxBuffer
    long atLeastMs;     // the delay the fault puts before a complete reply
  } cases[] = {
      {"silent", rcTimeout, 0, false, 0},
      {"short", rcTimeout, 15, false, 0},
      {"short:12", rcTimeout, 4, false, 0},
      {"delay:800", rcTimeout, 16, false, 0},
      {"nak", rcNak, 6, false, 0},
      {"checkerror", rcChecksumError, 6, false, 0},
      {"delay:150", rcOk, 16, true, 150},
      {"stray", rcOk, 19, true, 0},
      {"stray:40", rcOk, 56, true, 0},
      {"garbage", rcOk, 48, true, 0},
      {"garbage:500", rcOk, 516, true, 0},
      {"split", rcOk, 16, true, 100},
      {"split:16:20", rcOk, 16, true, 300},
  };
  for (const auto& c : cases) {
    // A new line for every case keeps bytes that are still on their way, such as the reply held by
    // delay:800, out of the next case.
    ASSERT_NO_FATAL_FAILURE(Plug({1}));
    Sim().Inject(FaultOf(c.fault));
    rx.SetText("");
    const auto t0 = Clock::now();
    EXPECT_EQ(SendVersionRequest(), c.rc) << c.fault;
    EXPECT_GE(MsSince(t0), c.atLeastMs) << c.fault;
    ASSERT_FALSE(Sim().Record().empty());
    // The record counts what was put on the line, not what the receiver took in time. So delay:800
    // counts all 16 bytes although the request timed out.
    EXPECT_EQ(Sim().Record().back().given.size(), c.given) << c.fault;
    if (c.intact) {
      EXPECT_EQ(Reply(), clean) << c.fault;
      EXPECT_EQ(rx.Text(), HexLine("", clean.data(), clean.size()) + "\n")
          << c.fault << ": the receive line starts at STX";
    }
    EXPECT_EQ(SendVersionRequest(), rcOk) << c.fault << " lasts one request";
    EXPECT_EQ(VersionText(), "1.05ABCDEF") << c.fault;
  }
}

TEST_F(SimLink, WrongAndOversizeLengthsAreSentWhole) {
  const struct {
    const char* fault;
    // The senders take no arguments: they use the selection SetUp has reset, which is why the
    // expected heads carry address 11, set 1 and board 1.
    ResultCode (*send)();
    Frame head;  // expected frame up to the check byte; empty: checked by size
    // Five bytes lie outside the announced length: STX, command, length, check and ETX. So length
    // 4 makes 9 bytes, and the largest length, 255, makes 260.
    std::size_t size;
  } cases[] = {
      {"length:4", SendAdjustGetRequest, Bytes("02 52 04 11 00 00 03"), 9},
      {"length:2", SendAdjustGetRequest, Bytes("02 52 02 11 00"), 7},
      {"length", SendMacRequest, {}, 13},
      {"oversize:124", SendVersionRequest, {}, 129},
      {"oversize", SendVersionRequest, {}, 260},
  };
  for (const auto& c : cases) {
    Sim().Inject(FaultOf(c.fault));
    EXPECT_EQ(c.send(), rcOk) << c.fault << ": the receiver takes what the length announces";
    // Stops the test on a mismatch, because the checks below use this size as an index into
    // RxBuffer.
    ASSERT_EQ(RxLength, c.size) << c.fault;
    EXPECT_EQ(RxBuffer[2], c.size - 5) << c.fault;
    if (!c.head.empty()) {
      EXPECT_EQ(Reply(), Sealed(c.head)) << c.fault;
    }
    // The check is made over the altered length and the padding, so the frame is consistent in
    // itself. That is why the receiver answers rcOk rather than a check error.
    EXPECT_EQ(RxBuffer[c.size - 2], sim::SumCheck(RxBuffer, c.size - 2)) << c.fault;
    EXPECT_EQ(RxBuffer[c.size - 1], kEtx) << c.fault;
  }
  EXPECT_EQ(VersionText(), "1.05ABCDEF") << "an oversize reply keeps its real data in front";
}

TEST_F(SimLink, HangUpMidReplyIsAReadErrorAndReplugBringsTheLineBack) {
  const std::string before = Sim().SlavePath();
  Sim().Inject(FaultOf("hangup"));
  const auto t0 = Clock::now();
  EXPECT_EQ(SendNetworkRequest(false), rcReadError);
  EXPECT_LT(MsSince(t0), 900) << "a dropped line is not waited out";
  EXPECT_TRUE(Sim().Unplugged());
  // A settings reply is 21 + 5 = 26 bytes, so half of it is 13.
  EXPECT_EQ(Sim().Record().back().given.size(), 13u) << "half the reply went out";

  ASSERT_TRUE(Sim().Replug());
  EXPECT_NE(Sim().SlavePath(), before);
  // The replugged line has a new path, so the port must be opened again before anything can be
  // sent.
  ASSERT_TRUE(OpenComPort8N1(1)) << "the map follows the new line";
  EXPECT_EQ(SendVersionRequest(), rcOk);
}

TEST_F(SimLink, FaultsLastTheirCountOnRequestsTheChainAnswers) {
  // Armed for two requests. The one to set 2 gets no answer and uses up neither, so the next two,
  // to sets 1 and 3, both meet the NAK and the fourth request is clean.
  Sim().Inject(FaultOf("nak"), 2);
  EXPECT_EQ(Ask(BuildVersionRequest(2), 150), rcTimeout) << "not for this chain";
  EXPECT_EQ(Ask(BuildVersionRequest(1)), rcNak);
  EXPECT_EQ(Ask(BuildVersionRequest(3)), rcNak);
  EXPECT_EQ(Ask(BuildVersionRequest(1)), rcOk);

  Sim().Inject(FaultOf("silent"), sim::kAlways);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Ask(BuildVersionRequest(1), 150), rcTimeout);
  Sim().Clear();
  EXPECT_EQ(Ask(BuildVersionRequest(1)), rcOk);

  // Armed faults act together on one reply.
  Sim().Inject(FaultOf("stray"));
  Sim().Inject(FaultOf("split:2:30"));
  EXPECT_EQ(Ask(BuildVersionRequest(1)), rcOk);
  // The three stray bytes and the 16 of the reply, sent in two pieces. One request used up both
  // faults.
  EXPECT_EQ(Sim().Record().back().given.size(), 19u);
  EXPECT_TRUE(Sim().PendingFaults().empty());
}

TEST_F(SimLink, ControlCommandsArmAndClearFaults) {
  // The rows run in order on one simulator and build on each other: the first status lists the two
  // faults armed just above it, and the second follows the clear. The last row puts the plain
  // module back, which the requests after the loop rely on.
  const struct { const char* line; bool ok; const char* says; } cases[] = {
      {"fault nak next", true, "armed nak (next)"},
      {"fault silent 2", true, "armed silent (next 2)"},
      {"status", true, "faults: nak (next), silent (next 2)"},
      {"clear", true, "cleared"},
      {"status", true, "faults: none"},
      {"fault", false, "usage"},
      {"fault flaky", false, "unknown fault"},
      {"fault delay:x", false, "not a number"},
      {"fault nak 0", false, "count"},
      {"fault nak next please", false, "usage"},
      {"replug", false, "plugged in"},
      {"frobnicate \x01", false, "unknown command 'frobnicate \\x01'"},
      {"   ", true, ""},
      {"# a note", true, ""},
      {"help", true, "hangup"},
      {"module", true, "module plain"},
      {"module ack-writes,power-plain", true,
       "module ack-code=writes,global-address=power,bare-data=set-ip,default-ip,check-none=power"},
      {"status", true, ", module ack-code=writes,global-address=power,bare-data=set-ip"},
      {"module frob", false, "'frob' is not a module trait"},
      {"module ack-code mac", false, "usage: module [ITEMS]"},
      {"module plain", true, "module plain"},
  };
  for (const auto& c : cases) {
    const sim::ControlResult r = sim::RunControl(Sim(), c.line);
    EXPECT_EQ(r.ok, c.ok) << c.line;
    EXPECT_FALSE(r.quit) << c.line;
    // Only part of the answer is compared, so the rest of its wording may change freely.
    EXPECT_NE(r.text.find(c.says), std::string::npos) << c.line << " -> " << r.text;
  }
  // RunControl only reports the wish to quit. The simulator goes on running and is used again
  // below.
  EXPECT_TRUE(sim::RunControl(Sim(), "quit").quit);
  // The refused fault commands came after the clear, so an empty list shows that none of them
  // armed anything.
  EXPECT_TRUE(Sim().PendingFaults().empty());

  ASSERT_TRUE(sim::RunControl(Sim(), "fault checkerror next").ok);
  EXPECT_EQ(SendVersionRequest(), rcChecksumError);
  EXPECT_EQ(SendVersionRequest(), rcOk);
}

// A module's random bytes come from the seed alone: the same requests under
// one seed put the same bytes on the line, under another seed other bytes.
TEST_F(SimLink, AModulesRandomBytesRepeatWithItsSeed) {
  Frame requests;
  for (int i = 0; i < 12; ++i) {
    // Every third request, from the first on, asks for board 9 and is refused. The twelve thus mix
    // four NAKs with eight version replies.
    const Frame f = i % 3 ? BuildVersionRequest(1) : BuildAdjustGetRequest(1, 9);  // NAK
    requests.insert(requests.end(), f.begin(), f.end());
  }
  const auto line = [&](std::uint32_t seed) {
    sim::Options options;
    options.sets = sim::MakeChain({1});
    options.module = *sim::ParsePersonality("noise,nak-any-close", nullptr);
    options.seed = seed;
    Plug(std::move(options));
    WriteComPort(requests.data(), static_cast<std::uint32_t>(requests.size()));
    // Nothing reads the replies here. The loop waits up to 5 seconds (500 times 10 ms) for the
    // simulator to have recorded all twelve requests.
    for (int i = 0; i < 500 && Sim().Record().size() < 12; ++i) std::this_thread::sleep_for(10ms);
    // Joined from the simulator's record, not read from the port, so the comparison does not
    // depend on how the bytes arrive.
    Frame given;
    for (const auto& e : Sim().Record()) given.insert(given.end(), e.given.begin(), e.given.end());
    EXPECT_EQ(Sim().Record().size(), 12u);
    return given;
  };
  const Frame seven = line(7);
  EXPECT_EQ(line(7), seven);
  // Without this, a module that ignored its seed would pass the check above.
  EXPECT_NE(line(8), seven);
}

TEST_F(SimLink, DuplicateIdsBothAnswerAndCollide) {
  ASSERT_NO_FATAL_FAILURE(Plug({1, 1}));
  EXPECT_EQ(Ask(BuildVersionRequest(1)), rcTimeout)
      << "interleaved replies announce more than arrives";
  const Frame clean = VersionReply(0x10);
  Frame both;
  // Every byte appears twice, so the line carries 02 02 30 30 0B 0B and so on. The receiver finds
  // 30 hex, 48, where the length belongs and waits for 53 bytes, while only 32 come.
  for (const auto b : clean) both.insert(both.end(), {b, b});
  EXPECT_EQ(Sim().Record().back().given, both);

  EXPECT_EQ(Ask(BuildPowerRequest(kCmdPowerOff, 1)), rcTimeout);
  EXPECT_FALSE(Sim().State(0).powerOn);
  EXPECT_FALSE(Sim().State(1).powerOn) << "both sets took the request";
}

TEST_F(SimLink, NoiseOnTheLineDoesNotStopTheNextAnswer) {
  // A frame that starts and never finishes is dropped once the line is quiet.
  WriteComPort(Bytes("02 31 FF 10 00").data(), 5);
  // The unfinished frame announces 255 bytes. Without the pause the version request would be taken
  // as part of them.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(SendVersionRequest(), rcOk);

  Frame leading = Bytes("00 FF 41 03 15");
  const Frame version = BuildVersionRequest(1);
  leading.insert(leading.end(), version.begin(), version.end());
  EXPECT_EQ(Ask(leading), rcOk) << "bytes before STX are skipped";

  // The fixed seed gives the same noise on every run, so a failure can be repeated.
  std::mt19937 rng(11);
  Frame noise(20000);
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
  WriteComPort(noise.data(), static_cast<std::uint32_t>(noise.size()));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(SendVersionRequest(), rcOk);
  EXPECT_EQ(VersionText(), "1.05ABCDEF");
}

TEST_F(SimLink, APacedLineTakesItsTimeBothWays) {
  // At 400 baud a byte takes 25 ms. The 16 reply bytes alone (400 ms) would
  // fit the version's 500 ms; with the 6 request bytes taken in at the same
  // rate (550 ms) they don't. A 6 + 6 byte default fits in its 1000 ms.
  ASSERT_NO_FATAL_FAILURE(Plug({1}, 400));
  EXPECT_EQ(SendVersionRequest(), rcTimeout);
  // Tells a late answer from none at all: the simulator did give the full version reply.
  EXPECT_EQ(Sim().Record().back().given.size(), 16u) << "answered, only too slowly";
  std::this_thread::sleep_for(200ms);  // let the late reply finish
  EXPECT_EQ(SendNetworkDefaultRequest(), rcOk);
}

// An FTDI adapter's rule: a reply shorter than a USB packet waits out the
// latency timer; a full packet (62 bytes) goes at once. Read on the bare
// line, so that every byte's arrival is seen.
TEST_F(SimLink, AnAdapterHoldsAShortReplyForItsTimerAndAFullPacketNot) {
  sim::Options options;
  options.sets = sim::MakeChain({1});
  options.adapterLatencyMs = 255;
  ASSERT_NO_FATAL_FAILURE(Plug(std::move(options)));
  // The test opens the same line itself below, so the link's port is closed first and cannot take
  // part in the exchange.
  CloseComPort();
  const int fd = ::open(Sim().SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  termios t{};
  tcgetattr(fd, &t);
  // Without raw mode the terminal would hold input back until a newline and treat some bytes as
  // control characters; ETX, 03, is the usual interrupt character.
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
  // Milliseconds from the request until `count` bytes were in, and how many
  // were in after `earlyMs`.
  const auto exchange = [&](std::size_t count, long earlyMs, std::size_t* earlyGot) {
    const Frame request = BuildVersionRequest(1);
    const auto t0 = Clock::now();
    EXPECT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    std::size_t got = 0;
    *earlyGot = 0;
    while (got < count) {
      pollfd p{fd, POLLIN, 0};
      // Two seconds of silence end the wait. The loop then leaves with too few bytes and the count
      // check below fails, so the test cannot hang.
      if (poll(&p, 1, 2000) <= 0) break;
      std::uint8_t buf[512];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
      // Counts only what had arrived before the early limit. With a limit of 0 nothing is counted.
      if (MsSince(t0) < earlyMs) *earlyGot = got;
    }
    EXPECT_EQ(got, count);
    return MsSince(t0);
  };
  std::size_t early = 0;
  // The limit of 250 ms is a little under the 255 ms timer and leaves some room for timing.
  EXPECT_GE(exchange(16, 0, &early), 250) << "16 bytes wait out the timer";
  // An oversize reply of 260 bytes: four packets at once, the last 12 bytes
  // when the timer runs out.
  Sim().Inject(FaultOf("oversize:255"));
  EXPECT_GE(exchange(260, 200, &early), 250);
  // 260 bytes are four full packets of 62, 248 in all, and a rest of 12. The 248 must be in within
  // 200 ms, while the whole reply still takes the timer's time.
  EXPECT_EQ(early, 4u * 62) << "the full packets came before the timer ran out";
  ::close(fd);
}

}  // namespace
}  // namespace corvant
