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

// The ten kinds of request, in the order of link/frames.h's Request.
inline constexpr std::size_t kRequestKinds = 10;

// The kind of request a frame is (network get and set share a code and
// differ in their first payload byte); nullopt for a code outside the table.
std::optional<Request> KindOf(const Frame& request);

// How a module we have not met shapes its replies to one kind of request.
// Real modules differ per kind: what one does for a write says nothing about
// what it does for a query. Each trait changes only what it names.
struct ReplyShape {
  enum class Address : std::uint8_t { Echo, Global, Fixed };
  enum class Check : std::uint8_t { Sum, Xor, None, Absent };
  // In place of the request's code. NAK and check-error codes are kept:
  // they are what any module says when it refuses.
  std::optional<std::uint8_t> code;
  // Global: the set's global form (0x10 for ID 1, whether the request went
  // to 0x11 or 0x01); Fixed: fixedAddress whatever was asked.
  Address address = Address::Echo;
  std::uint8_t fixedAddress = 0x00;
  bool bareData = false;         // the address byte alone, L = 1
  Check check = Check::Sum;      // None: 00; Absent: ETX follows the data
  bool noEtx = false;            // closing byte 00 instead of ETX
  bool nakAnyClose = false;      // NAK and check-error replies end in two random bytes
  bool noise = false;            // random bytes, STX among them, before some replies
  bool operator==(const ReplyShape&) const = default;
};
inline constexpr std::uint8_t kAckCode = 0x06;

struct Personality {
  std::array<ReplyShape, kRequestKinds> kinds{};  // indexed by Request
  ReplyShape other;  // replies to codes outside the table (refusals all)
  ReplyShape& For(std::optional<Request> kind) {
    return kind ? kinds[static_cast<std::size_t>(*kind)] : other;
  }
  const ReplyShape& For(std::optional<Request> kind) const {
    return kind ? kinds[static_cast<std::size_t>(*kind)] : other;
  }
  bool Plain() const { return *this == Personality{}; }
  bool operator==(const Personality&) const = default;
};

// Items joined by commas, applied in order (a later one wins). A trait
// word alone acts on every reply; TRAIT=KINDS on the replies to those kinds
// only, the kinds joined by commas too (a kind name continues the list of
// the trait before it). Named shapes stand for several items; random:N
// draws a whole personality. kModuleHelp lists the words. "" and "plain"
// parse to the plain module; nullopt with a reason in `error`.
std::optional<Personality> ParsePersonality(std::string_view text, std::string* error);
// "plain", or items that ParsePersonality turns back into `p`.
std::string PersonalityText(const Personality& p);
// For each kind, and for codes outside the table, each trait drawn on its
// own from `seed`: mostly as our module does, often not.
Personality RandomPersonality(std::uint64_t seed);
// The words of ParsePersonality, for help texts; lines indented 20 columns.
extern const char* const kModuleHelp;

// A reply to `request` as such a module sends it: its bytes on the line,
// noise included. `draw` feeds the random traits (noise, nak-any-close):
// one draw always gives the same bytes. A reply a fault has already made
// malformed is only preceded by noise.
Frame Dress(const Frame& reply, const Frame& request, const Personality& p,
            std::uint64_t draw = 0);

// What several sets sending at once put on the line: their bytes
// interleave, one from each in turn, so no reply survives intact.
Frame Collide(const std::vector<Frame>& replies);

}  // namespace corvant::sim
