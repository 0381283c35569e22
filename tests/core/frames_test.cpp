/*
 * Pins the bytes that requests put on the line, first from the builders alone and then through the
 * Send functions. The plain tests compare checksums, addresses and frames with hand-written hex.
 * BuilderTest sets selection variables and octet fields, opens port 1 on a pseudo-terminal or a
 * scripted line, and compares what was written and logged. The selection, PortHandle and attached
 * LinkIo outlive a test, so SetUp sets them afresh and TearDown closes the port and detaches the
 * fixture's objects.
 */
#include <gtest/gtest.h>

#include <thread>

#include "input/selection.h"
#include "link/link.h"
#include "platform/tick.h"
#include "serial/util.h"
#include "support/pty_port.h"
#include "support/scripted_comm.h"

namespace corvant {
namespace {

using test::Bytes;

// The expected values come from adding the bytes, folding the carry back into the low byte and
// inverting. FF FF 01 adds up to 0x1FF, folds to 0x100, then to 0x01, and inverts to 0xFE;
// dropping the carry would give 0x00 instead.
TEST(Checksum, WorkedExamples) {
  const struct { const char* bytes; std::uint8_t sum; } cases[] = {
      {"02 30 01 10", 0xBC}, {"FF FF 01", 0xFE}, {"", 0xFF}, {"FF", 0x00},
  };
  for (const auto& c : cases) {
    const auto b = Bytes(c.bytes);
    EXPECT_EQ(CalcChecksum(b.data(), static_cast<std::uint8_t>(b.size())), c.sum) << c.bytes;
  }
  // 255 times 0xFF is 0xFE01, which folds to 0xFF and inverts to 0x00. 255 is also the largest
  // length the one-byte argument can carry.
  std::vector<std::uint8_t> full(255, 0xFF);  // largest sum, still two folds
  EXPECT_EQ(CalcChecksum(full.data(), 255), 0x00);
}

// The ID sits in the high four bits and the board number in the low four, so ID 9 with board 8
// gives 0x98. PlainAddress leaves the ID unshifted.
TEST(Frames, AddressForms) {
  EXPECT_EQ(GlobalAddress(1), 0x10);
  EXPECT_EQ(GlobalAddress(9), 0x90);
  EXPECT_EQ(GlobalAddress(0), 0x00);
  EXPECT_EQ(BoardAddress(1, 1), 0x11);
  EXPECT_EQ(BoardAddress(9, 8), 0x98);
  EXPECT_EQ(PlainAddress(9), 0x09);
}

// The length byte leaves out the checksum and the closing 03. In the network set row it is 0x17,
// or 23: the address 10, the 01, twenty octets and the 00.
TEST(Frames, EveryRequestByteForByte) {
  const NetworkOctets net = {192, 168, 0, 10, 255, 255, 255, 0, 192, 168,
                             0,   1,   10, 0, 0,   1,   10,  0, 0,   2};
  const struct { const char* what; Frame got; const char* want; } cases[] = {
      {"version 1", BuildVersionRequest(1), "02 30 01 10 BC 03"},
      {"version 9", BuildVersionRequest(9), "02 30 01 90 3C 03"},
      {"network get", BuildNetworkGetRequest(1), "02 31 02 10 00 BA 03"},
      {"network default", BuildNetworkDefaultRequest(1), "02 32 01 10 BA 03"},
      {"mac", BuildMacRequest(1), "02 33 01 10 B9 03"},
      {"adjust get 1/1", BuildAdjustGetRequest(1, 1), "02 52 01 11 99 03"},
      {"adjust get 9/8", BuildAdjustGetRequest(9, 8), "02 52 01 98 12 03"},
      {"adjust set 7/3", BuildAdjustSetRequest(1, 1, 7, 3), "02 51 03 11 07 03 8E 03"},
      {"adjust set 0/0", BuildAdjustSetRequest(1, 1, 0, 0), "02 51 03 11 00 00 98 03"},
      {"power on", BuildPowerRequest(0x40, 1), "02 40 02 01 01 03"},
      {"power off", BuildPowerRequest(0x41, 1), "02 41 02 01 01 03"},
      {"factory 1", BuildFactoryModeRequest(1), "02 FE 02 01 02 FD 03"},
      {"factory 9", BuildFactoryModeRequest(9), "02 FE 02 09 02 F5 03"},
      {"network set", BuildNetworkSetRequest(1, net),
       "02 31 17 10 01 C0 A8 00 0A FF FF FF 00 C0 A8 00 01 0A 00 00 01 0A 00 00 02 00 AF 03"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, Bytes(c.want)) << c.what;
}

// The builders as the window uses them: selection variables and octet
// fields in, a logged frame on the line out.
class BuilderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSelection();
    PortHandle = kPortNeverOpened;
    LinkIo io;
    io.transmitLog = &tx;
    io.receiveLog = &rx;
    for (std::size_t i = 0; i < 20; ++i) io.octets[i] = &fields[i];
    AttachLinkIo(io);
  }
  void TearDown() override {
    CloseComPort();
    // The attached pointers lead to members of this fixture, so they must be dropped before it is
    // destroyed.
    AttachLinkIo({});
  }
  PlainMemo tx, rx;
  PlainTextField fields[20];
};

TEST_F(BuilderTest, WritesLoggedFrameThroughTheRealLine) {
  test::PtyPort pty;
  ASSERT_TRUE(OpenComPort8N1(1));
  const char* ip[20] = {"192", "168", "0", "10", "255", "255", "255", "0", "192", "168",
                        "0",   "1",   "10", "", "0",  "1",   "10",  "0", "0",   "2"};
  for (int i = 0; i < 20; ++i) fields[i].SetText(ip[i]);  // field 13 empty: sent as 0
  // The reply comes from a second thread because SendNetworkRequest does not return until it has
  // an answer or gives up.
  std::thread peer([&] { pty.Receive(); pty.Send(Bytes("02 31 01 10 BD 03")); });
  EXPECT_EQ(SendNetworkRequest(true), rcOk);
  peer.join();
  EXPECT_EQ(tx.Text(),
            "Ethernet Setting(Set) >> 02 31 17 10 01 C0 A8 00 0A FF FF FF 00 C0 A8 00 01 0A 00 "
            "00 01 0A 00 00 02 00 AF 03 \n");
  EXPECT_EQ(rx.Text(), "02 31 01 10 BD 03 \n");
}

TEST_F(BuilderTest, SelectionVariablesReachTheAddressByte) {
  test::ScriptedComm line;
  ASSERT_TRUE(OpenComPort8N1(1));
  std::uint32_t tick = 0;
  SetTickSource([&] { return tick; });
  line.tick = &tick;
  GlobalId = 3;
  LocalId = 2;
  DeLevel = 2;
  EXPECT_EQ(SendAdjustSetRequest(), rcTimeout);
  GlobalId = 1;
  LocalId = 6;
  DeLevel = 0;
  EqLevel = 5;
  SendAdjustSetRequest();
  SendVersionRequest();
  // The tick source refers to a local variable. It is removed before the ASSERT below, which
  // leaves the function on failure.
  SetTickSource({});
  ASSERT_EQ(line.written.size(), 3u);
  EXPECT_EQ(line.written[0][3], 0x32);
  EXPECT_EQ(line.written[0][4], 0);
  EXPECT_EQ(line.written[0][5], 2);
  EXPECT_EQ(line.written[1][3], 0x16);
  EXPECT_EQ(line.written[1][4], 5);
  EXPECT_EQ(line.written[1][5], 0);
  EXPECT_EQ(tx.Text(),
            "Adjust SET >> 02 51 03 32 00 02 75 03 \n"
            "Adjust SET >> 02 51 03 16 05 00 8E 03 \n"
            "Version Check Command >> 02 30 01 10 BC 03 \n");
}

// A refused write is not reported as such: the caller sees the same rcTimeout as for a silent
// module.
TEST_F(BuilderTest, FailedWriteIsStillLoggedAndTimesOut) {
  test::ScriptedComm line;
  ASSERT_TRUE(OpenComPort8N1(1));
  line.writeOk = false;
  std::uint32_t tick = 1000;
  SetTickSource([&] { return tick; });
  line.tick = &tick;
  EXPECT_EQ(SendMacRequest(), rcTimeout);
  EXPECT_GE(tick - 1000, 1000u) << "the MAC request waits its full 1000 ms";
  SetTickSource({});
  EXPECT_EQ(tx.Text(), "MAC Address(Get) >> 02 33 01 10 B9 03 \n");
  EXPECT_EQ(rx.Text(), "");
}

}  // namespace
}  // namespace corvant
