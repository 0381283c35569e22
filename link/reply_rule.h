// Which frame answers which request: the reply rule as a state machine with
// no port, clock or memo. The line's driver feeds it the bytes it reads and
// the time, and acts on what it says (wait so long, the frame is taken, the
// limit has passed, these bytes were set aside and why).
//
// On a clean line - every exchange since the module was met ended in its own
// complete frame - the rule is the receiver's plain one: the first whole
// frame after a start byte is the answer, its code alone decides between
// answer, NAK and check error, and nothing waits past it. Only an exchange
// that failed can have a late answer, so only then is more than that done:
// the line is watched before the next request, and a frame is set aside
// where what the module has shown of its answers to one kind of request
// tells it apart from the answers to another. What a module showed for one
// kind says nothing about another kind, so evidence is kept per kind, and it
// never refuses a frame on a clean line.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "link/frames.h"
#include "link/result.h"

namespace corvant {

inline constexpr std::size_t kRequestKinds = 10;
// A frame is at most STX, code, length 255, 255 bytes, two closing bytes.
inline constexpr std::size_t kMaxReplyFrame = 260;

// What the answers to one kind of request have shown. Refusals (NAK, check
// error) are any kind's and teach nothing.
class KindEvidence {
 public:
  void Learn(const Frame& request, const std::uint8_t* frame);
  bool Seen() const { return answers_ > 0; }
  bool HasCode(std::uint8_t code) const { return codes_[code]; }
  // True where no length has been learnt (a kind whose length tells nothing).
  bool HasLength(std::uint8_t length) const { return lengths_.none() || lengths_[length]; }
  // The module answers this kind with the request's own address byte:
  // shown for two different addresses and never broken (a module with a
  // fixed address byte matches one address by chance).
  bool EchoesAddress() const { return echoed_.count() >= 2 && !otherAddress_; }
  std::string Codes() const;  // "06 31": the codes its answers came with
  std::string Text() const;   // "code 31, length 21, own address"

 private:
  unsigned answers_ = 0;
  std::bitset<256> codes_;
  std::bitset<256> lengths_;
  std::bitset<256> echoed_;  // request addresses answered with themselves
  bool otherAddress_ = false;
};

// Why a frame was set aside: whose answer it is taken to be, and what tells.
struct SetAside {
  std::vector<std::uint8_t> bytes;
  std::string why;  // empty for bytes that came while the line was watched
};

class ReplyRule {
 public:
  enum class Step {
    Wait,      // read on; with nothing waiting, wait up to WaitMs()
    Taken,     // the frame is the answer: Frame(), Result()
    TimedOut,  // the limit passed first: Frame() holds the partial frame
    WatchOver, // the line has been quiet long enough: the request may go out
  };

  // --- before a request ---------------------------------------------------
  // Failed exchanges whose answers are no longer looked for are let go.
  void Expire(std::uint32_t now);
  // After an answer taken on a clean line: whether anything came after it.
  // Only an answer with nothing after it teaches what the module's answers
  // look like.
  bool AwaitsAfterAnswer() const { return lesson_.valid && !lesson_.checked; }
  void AfterAnswer(bool moreCame);
  // Whether the line is to be watched before `request` goes out: an exchange
  // failed and its answer may still come. With `onlyWhereNeeded` (a caller
  // that reads again whatever it cannot tell apart), not where every late
  // answer would be told apart from this one's anyway, nor after exchanges
  // that got no byte at all: a set that is not there sends nothing later
  // either, and one that is only slow is caught by the second read.
  bool WatchBefore(Request kind, const Frame& request, bool onlyWhereNeeded) const;
  // The watch lasts until the line has been quiet for a while, and at least
  // `holdMs` after the last failure ended.
  void StartWatch(std::uint32_t now, std::uint32_t holdMs);
  Step WatchByte(std::uint8_t b, std::uint32_t now);
  Step WatchIdle(std::uint32_t now);  // nothing waiting
  // The watch ends early (the port failed, the program is closing): what
  // came is set aside all the same.
  void EndWatch();

  // --- one exchange -------------------------------------------------------
  // `request` has just gone out; its answer is due within `limitMs`. A
  // request of no known kind (`request` empty) is judged by the plain rule.
  void Start(Request kind, const Frame& request, std::uint32_t limitMs, std::uint32_t now);
  void StartPlain(std::uint32_t limitMs, std::uint32_t now);
  Step Byte(std::uint8_t b, std::uint32_t now);
  Step Idle(std::uint32_t now);  // nothing waiting
  // The port failed: the exchange ends without an answer.
  void Fail(std::uint32_t now);

  // After any step.
  std::uint32_t WaitMs() const { return waitMs_; }
  // The answer (after Taken) or the frame begun (otherwise), from its STX.
  const std::uint8_t* Frame() const { return frame_.data(); }
  std::size_t FrameLength() const { return frameLength_; }
  ResultCode Result() const;
  // The answer taken could be the late answer of a failed exchange: nothing
  // the module has shown tells the two apart.
  bool Uncertain() const { return uncertain_; }
  // Frames and bytes set aside since the last call, oldest first.
  std::vector<SetAside> TakeSetAside();

  // --- the line -----------------------------------------------------------
  // No exchange has failed whose answer may still come.
  bool Clean() const { return failed_.empty(); }
  const KindEvidence& Evidence(Request kind) const {
    return evidence_[static_cast<std::size_t>(kind)];
  }
  // An answer taken as uncertain was read again on a quiet line and came the
  // same: it shows what the module answers this kind with.
  void Confirm(Request kind, const corvant::Frame& request, const std::uint8_t* frame);
  // Another module may be at the end of the line: forget all it showed.
  void Forget();

  // How long a failed exchange's answer is still looked for: a module that
  // has not answered within this after its limit is taken never to answer.
  static constexpr std::uint32_t kLateHorizonMs = 5000;
  // The line counts as quiet once no byte has come for this long: a reply's
  // bytes follow each other far closer, even through a USB adapter's
  // latency timer.
  static constexpr std::uint32_t kQuietMs = 200;
  // The longest a watch lasts unless the hold asks for longer.
  static constexpr std::uint32_t kWatchLimitMs = 1000;

 private:
  struct Failed {
    Request kind;
    corvant::Frame request;
    std::uint32_t endedAt;
    bool quiet;  // timed out with no byte at all
  };
  // A frame begun at a start byte; on a dirty line every start byte begins
  // one, since a straggler's tail may hold one before the answer's own.
  struct Candidate {
    std::size_t start;  // index in bytes_
    bool complete = false;
  };

  void Begin(std::uint32_t now);
  void Track(std::uint8_t b);
  bool Shows(const std::uint8_t* frame, std::size_t n, const Failed& f, std::string* why) const;
  bool CouldAnswer(const Failed& f, const std::uint8_t* frame, std::size_t n) const;
  bool Excludes(Request kind, const corvant::Frame& request, const std::uint8_t* frame,
                std::size_t n, std::string* why) const;
  bool FitsShown(const std::uint8_t* frame, std::size_t n) const;
  Step Resolve(bool atLimit);
  Step TakeCandidate(std::size_t index);
  void EndExchange(bool answered, std::uint32_t now);

  // The line.
  std::array<KindEvidence, kRequestKinds> evidence_{};
  std::vector<Failed> failed_;  // since the line was last clean, oldest first
  std::uint32_t lastFailureAt_ = 0;
  std::uint32_t lastDoubtAt_ = 0;  // the last failure or uncertain answer
  bool everDoubted_ = false;

  // The exchange or watch under way.
  bool plain_ = true;  // the receiver's plain rule: one frame from the first STX
  bool hasKind_ = false;
  Request kind_ = Request::Version;
  corvant::Frame request_;
  std::uint32_t start_ = 0;
  std::uint32_t limit_ = 0;
  std::uint32_t lastByte_ = 0;
  std::uint32_t holdUntil_ = 0;  // watch: not over before this (relative to start_)
  std::vector<std::uint8_t> bytes_;  // since the first start byte
  std::vector<Candidate> candidates_;
  std::vector<std::uint8_t> watched_;
  std::array<std::uint8_t, kMaxReplyFrame> frame_{};
  std::size_t frameLength_ = 0;
  std::size_t readCount_ = 0;  // bytes read in this exchange
  bool uncertain_ = false;
  // The last answer taken on a clean line, which teaches what this kind's
  // answers look like once nothing came after it and the next exchange
  // ended in its own frame too.
  struct Lesson {
    bool valid = false;
    bool checked = false;
    Request kind = Request::Version;
    corvant::Frame request;
    std::array<std::uint8_t, kMaxReplyFrame> frame{};
  } lesson_;
  std::uint32_t waitMs_ = 0;
  std::vector<SetAside> setAside_;
};

}  // namespace corvant
