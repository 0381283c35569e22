/*
 * Exercises ReceiveResponse, from finding the start byte to the result code, the bytes in RxBuffer
 * and the line in the receive log. ReceiveTest uses a pseudo-terminal and real time. The
 * ReceiveScripted tests use a scripted line for errors and clock values that a terminal cannot
 * easily produce, and they set PortHandle themselves. RxBuffer and PortHandle are shared by all of
 * them, so a test must not rely on what an earlier one left there. The last test covers the memo
 * that the log is written to.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "link/link.h"
#include "link/traffic_log.h"
#include "platform/tick.h"
#include "serial/util.h"
#include "support/pty_port.h"
#include "support/scripted_comm.h"

namespace corvant {
namespace {

using test::Bytes;

// The receiver on the slave side of a real pseudo-terminal, a scripted
// module on the master side.
class ReceiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Receiving does not clear the buffer, so bytes from an earlier test would otherwise still be
    // there.
    std::memset(RxBuffer, 0, sizeof RxBuffer);
    LinkIo io;
    io.receiveLog = &rx;
    AttachLinkIo(io);
    PortHandle = kPortNeverOpened;
    ASSERT_TRUE(OpenComPort8N1(1));
  }
  void TearDown() override {
    CloseComPort();
    AttachLinkIo({});
  }
  std::vector<std::uint8_t> Buffer(std::size_t n) const { return {RxBuffer, RxBuffer + n}; }

  // As a member, the terminal exists before SetUp opens the port and lasts until after TearDown
  // has closed it.
  test::PtyPort pty;
  PlainMemo rx;
};

// Byte 1 decides the code: 15 gives rcNak, 82 gives rcChecksumError, and the other values here
// give rcOk. The check byte plays no part, as the length 0 row shows: it carries AA where
// CalcChecksum would give CA.
TEST_F(ReceiveTest, ClassifiesCompleteFrames) {
  const struct { const char* sent; ResultCode code; const char* logged; } cases[] = {
      {"41 42 02 30 0B 10 31 2E 30 35 41 42 43 44 45 46 00 03", rcOk,
       "02 30 0B 10 31 2E 30 35 41 42 43 44 45 46 00 03 "},   // stray bytes dropped
      {"02 33 00 AA 03", rcOk, "02 33 00 AA 03 "},           // length 0: five bytes
      {"02 02 01 10 EC 03", rcOk, "02 02 01 10 EC 03 "},     // byte 1 = STX is fine
      {"02 15 01 11 77 03", rcNak, "02 15 01 11 77 03 "},
      {"02 82 01 11 77 03", rcChecksumError, "02 82 01 11 77 03 "},
      // The first whole frame is the answer, whatever its code (last: the
      // frame after it stays on the line).
      {"02 33 07 10 02 43 56 00 01 01 4A 03 02 31 01 10 BD 03", rcOk,
       "02 33 07 10 02 43 56 00 01 01 4A 03 "},
  };
  for (const auto& c : cases) {
    rx.SetText("");
    pty.Send(Bytes(c.sent));
    EXPECT_EQ(ReceiveResponse(1000), c.code) << c.sent;
    EXPECT_EQ(rx.Text(), std::string(c.logged) + "\n") << c.sent;
  }
}

// The NAK code 15 has already arrived, yet the result is rcTimeout: a code counts once its frame
// is whole.
TEST_F(ReceiveTest, FrameCutShortTimesOutWithPartialBytesInFront) {
  pty.Send(Bytes("02 15 01"));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(ReceiveResponse(300), rcTimeout);
  // The millisecond tick truncates: the limit may end up to 1 ms early.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(299));
  EXPECT_EQ(Buffer(3), Bytes("02 15 01"));
  EXPECT_EQ(rx.Text(), "") << "no line for an incomplete reply";
}

TEST_F(ReceiveTest, FrameArrivingInPiecesBeforeTheLimitCompletes) {
  std::thread peer([&] {
    pty.Send(Bytes("02 31"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pty.Send(Bytes("02 10"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pty.Send(Bytes("00 BA 03"));
  });
  EXPECT_EQ(ReceiveResponse(1000), rcOk);
  peer.join();
  EXPECT_EQ(Buffer(7), Bytes("02 31 02 10 00 BA 03"));
}

// The first reply is 26 bytes long and the second 7, so positions 7 to 25 must still hold the
// first one's bytes, starting with A3. Code that reads RxBuffer has to go by the length of the
// current reply.
TEST_F(ReceiveTest, ShortReplyOverwritesOnlyItsOwnPositions) {
  std::vector<std::uint8_t> longer = Bytes("02 31 15 10");
  for (int i = 0; i < 20; ++i) longer.push_back(static_cast<std::uint8_t>(0xA0 + i));
  longer.push_back(0x55);
  longer.push_back(0x03);
  pty.Send(longer);
  ASSERT_EQ(ReceiveResponse(1000), rcOk);
  pty.Send(Bytes("02 30 02 10 77 EE 03"));
  ASSERT_EQ(ReceiveResponse(1000), rcOk);
  EXPECT_EQ(Buffer(7), Bytes("02 30 02 10 77 EE 03"));
  EXPECT_EQ(std::vector<std::uint8_t>(RxBuffer + 7, RxBuffer + 26),
            std::vector<std::uint8_t>(longer.begin() + 7, longer.end()));
}

// A length byte of FF gives 3 + 255 + 2 = 260 bytes. The last one here is 00, not 03, so the end
// is found by counting and not by looking for the end byte. In the log each byte takes three
// characters, and the newline makes 781.
TEST_F(ReceiveTest, LongestFrameIsReceivedAndLoggedWhole) {
  std::vector<std::uint8_t> frame = {0x02, 0x31, 0xFF};
  for (int i = 0; i < 257; ++i) frame.push_back(static_cast<std::uint8_t>(i));
  ASSERT_EQ(frame.size(), 260u);
  pty.Send(frame);
  EXPECT_EQ(ReceiveResponse(1000), rcOk);
  EXPECT_EQ(Buffer(260), frame);
  EXPECT_EQ(rx.Text(), HexLine("", frame.data(), frame.size()) + "\n");
  EXPECT_EQ(rx.Text().size(), 781u);
}

TEST_F(ReceiveTest, QuietLineTimesOutAfterTheLimit) {
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(ReceiveResponse(500), rcTimeout);
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, std::chrono::milliseconds(499));
  EXPECT_EQ(rx.Text(), "");
}

// The length byte 14 announces 25 bytes in all and five arrive, so the receiver is still waiting
// when the line goes. The 4000 ms bound leaves room for a slow machine yet stays below the 5000 ms
// limit.
TEST_F(ReceiveTest, HangUpMidFrameIsAReadErrorAtOnce) {
  std::thread peer([&] {
    pty.Send(Bytes("02 31 14 10 C0"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pty.HangUp();
  });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(ReceiveResponse(5000), rcReadError);
  peer.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(4000))
      << "a dead line must not be waited out";
  EXPECT_EQ(rx.Text(), "");
}

TEST(ReceiveScripted, LineErrorMidFrameIsAReadError) {
  test::ScriptedComm line;
  PortHandle = kPortNeverOpened;
  ASSERT_TRUE(OpenComPort8N1(1));
  line.input = {0x02, 0x30};
  // Reading one byte first shows that the line delivers, so the later rcReadError comes from the
  // pending frame error.
  EXPECT_EQ(ReadComPort(RxBuffer, 1), 1);
  line.pendingErrors = kCommErrFrame;
  EXPECT_EQ(ReceiveResponse(500), rcReadError);
  CloseComPort();
}

// The wait ends at tick 0xF4, which is 500 after 0xFFFFFF00 in unsigned 32-bit arithmetic.
// Comparing against a computed end time of 0xF4 would end the wait at once, since the starting
// tick is already larger.
TEST(ReceiveScripted, TimeLimitHoldsAcrossTheTickWrap) {
  test::ScriptedComm line;
  PortHandle = kPortNeverOpened;
  ASSERT_TRUE(OpenComPort8N1(1));
  std::uint32_t tick = 0xFFFFFF00u;  // wraps 256 ms into the wait
  SetTickSource([&] { return tick; });
  line.tick = &tick;
  EXPECT_EQ(ReceiveResponse(500), rcTimeout);
  SetTickSource({});
  EXPECT_EQ(static_cast<std::uint32_t>(tick - 0xFFFFFF00u), 500u);
  CloseComPort();
}

TEST(ReceiveScripted, NoPortOpenIsAReadError) {
  PortHandle = kPortClosed;
  EXPECT_EQ(ReceiveResponse(500), rcReadError);
  PortHandle = kPortNeverOpened;
}

// The cap is 1024 lines. Appending to a full memo empties it and drops the new line too, while
// 1023 lines plus one are kept. A null memo is accepted and nothing is written.
TEST(TrafficLog, AppendKeepsLinesAndEmptiesPastTheCap) {
  PlainMemo memo;
  AppendMemoLine(&memo, "first ");
  AppendMemoLine(&memo, "second");
  EXPECT_EQ(memo.Text(), "first \nsecond\n");
  std::string full;
  for (int i = 0; i < 1024; ++i) full += "x\n";
  memo.SetText(full);
  AppendMemoLine(&memo, "one too many");
  EXPECT_EQ(memo.Text(), "");
  memo.SetText(full.substr(2));
  AppendMemoLine(&memo, "fits");
  EXPECT_EQ(memo.Text(), full.substr(2) + "fits\n");
  AppendMemoLine(nullptr, "skipped");
}

}  // namespace
}  // namespace corvant
