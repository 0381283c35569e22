// The module side of the link, without any I/O: takes request frames out of
// a byte stream, answers them as a daisy chain of display sets, and builds
// the reply frames. The pseudo-terminal simulator and the tests share it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/frames.h"

namespace corvant::sim {

inline constexpr std::size_t kMaxSets = 9;
inline constexpr std::size_t kBoards = 8;
// A length byte of 255 announces 260 bytes: STX, code, length, 255 bytes,
// check, ETX. Nothing longer can be a frame.
inline constexpr std::size_t kMaxFrame = 260;

inline constexpr const char* kDefaultVersion = "1.05ABCDEF";

using Mac = std::array<std::uint8_t, 6>;

struct BoardLevels {
  std::uint8_t eq = 0;  // equalization, 0..7 on IF boards (5-8)
  std::uint8_t de = 0;  // de-emphasis, 0..3 on QI boards (1-4)
};

// One display set on the chain and everything it remembers.
struct DisplaySet {
  std::uint8_t id = 1;                      // Global ID, 1..9
  std::string version = kDefaultVersion;    // sent as is, one byte per character
  Mac mac{};
  NetworkOctets network{};                  // IP, mask, gateway, DNS0, DNS1
  std::array<BoardLevels, kBoards> boards{};  // LocalId 1..8 at index 0..7
  bool powerOn = true;
  bool factoryMode = false;
};

// 192.168.0.10 / 255.255.255.0 / 192.168.0.1 / 8.8.8.8 / 8.8.4.4
NetworkOctets DefaultNetwork();

// A locally administered MAC, 02:43:56:00:<id>:<position + 1>, so that no
// two sets of one chain share one, duplicate IDs included.
Mac DefaultMac(std::uint8_t id, std::size_t position);

// Sets in chain order with default state, each with its own MAC.
std::vector<DisplaySet> MakeChain(const std::vector<std::uint8_t>& ids);

// The sum check over any number of bytes, by CalcChecksum of the core.
std::uint8_t SumCheck(const std::uint8_t* data, std::size_t count);

// STX, code, length L = data size, data, sum check, ETX. `data` starts with
// the address byte; at most 255 bytes of it are used.
Frame BuildFrame(std::uint8_t code, const std::vector<std::uint8_t>& data);

// Bytes a request frame takes with length byte `n`: power frames carry no
// check byte.
std::size_t RequestFrameSize(std::uint8_t code, std::uint8_t n);

// Assembles request frames from the byte stream, skipping what comes before
// STX. Holds at most one frame, so its memory is bounded whatever arrives.
class FrameReader {
 public:
  // Takes one byte; true when it completed a frame, which Taken() then
  // holds until the next byte.
  bool Feed(std::uint8_t b);
  const Frame& Taken() const { return frame_; }
  // A frame has started and is not complete yet.
  bool Partial() const { return !frame_.empty() && !complete_; }
  // Drops a started frame (the line went quiet in the middle of it).
  void Reset();
  // Bytes dropped before STX since the last call: the count, and the first
  // few of them for the log.
  std::size_t TakeSkipped(std::vector<std::uint8_t>* shown);

 private:
  Frame frame_;
  std::size_t need_ = 0;
  bool complete_ = false;
  std::size_t skipped_ = 0;
  std::vector<std::uint8_t> skippedShown_;
};

// How one request was answered.
struct Answer {
  std::vector<std::size_t> sets;  // the sets that answered, in chain order
  std::vector<Frame> replies;     // one reply per answering set
  std::string note;               // why it was refused or ignored; empty when served
};

// Answers one complete request frame. Only the sets whose address byte form
// matches the command answer (global form for version, network and MAC,
// board form for adjust, plain form for power and factory mode; any form
// for an unknown command); with none addressed the answer is silence.
// Refusals, in this order:
//  - bad check byte, or no ETX where the length says: reply code 0x82;
//  - unknown command, wrong length or wrong fixed payload byte, board
//    outside 1-8, or levels the board cannot take: NAK (0x15).
// A QI board (1-4) takes de-emphasis 0-3 and equalization 0; an IF board
// (5-8) takes equalization 0-7 and de-emphasis 0. The program always sends
// 0 for the level a board does not have, so anything else there is a fault
// worth showing.
Answer AnswerRequest(std::vector<DisplaySet>& sets, const Frame& request);

// How a module we have not met may shape its replies: each trait keeps the
// frame's length rule (STX, code, L, L bytes, two closing bytes), since any
// module the program can talk to must keep that.
struct Personality {
  bool ackCode = false;      // answers with code 06 instead of the request's
  bool fixedAddress = false; // address byte 00 instead of the request's
  enum class CheckKind { Sum, Xor, None } check = CheckKind::Sum;  // None: 00
  bool noEtx = false;        // closing byte 00 instead of ETX
  bool Plain() const { return !ackCode && !fixedAddress && check == CheckKind::Sum && !noEtx; }
};
inline constexpr std::uint8_t kAckCode = 0x06;

// "ack-code", "fixed-address", "check-xor", "check-none", "no-etx", joined
// by commas ("" parses to the plain module); nullopt with a reason in `error`.
std::optional<Personality> ParsePersonality(std::string_view text, std::string* error);
std::string PersonalityText(const Personality& p);  // "plain" or the traits

// A reply as such a module sends it. NAK and check-error codes are kept:
// they are what any module says when it refuses.
Frame Dress(const Frame& reply, const Personality& p);

// What several sets sending at once put on the line: their bytes
// interleave, one from each in turn, so no reply survives intact.
Frame Collide(const std::vector<Frame>& replies);

}  // namespace corvant::sim
