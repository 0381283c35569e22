#include "link/reply_rule.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

namespace corvant {
namespace {

bool Refusal(std::uint8_t code) { return code == kNakCode || code == kCheckErrorCode; }

std::string Hex2(std::uint8_t b) {
  char text[4];
  std::snprintf(text, sizeof text, "%02X", b);
  return text;
}

// "Ethernet Setting(Get)" from its log label.
std::string KindName(Request kind) {
  std::string label = InfoFor(kind).label;
  const auto end = label.find(" >> ");
  return end == std::string::npos ? label : label.substr(0, end);
}

}  // namespace

// ----------------------------------------------------------- KindEvidence

void KindEvidence::Learn(const corvant::Frame& request, const std::uint8_t* frame) {
  if (Refusal(frame[1])) return;
  ++answers_;
  codes_.set(frame[1]);
  // A version answer's length is its text's, which differs from set to set.
  if (request.size() > 1 && request[1] != kCmdVersion) lengths_.set(frame[2]);
  if (frame[2] >= 1 && request.size() > 3) {
    if (frame[3] == request[3])
      echoed_.set(request[3]);
    else
      otherAddress_ = true;
  }
}

std::string KindEvidence::Codes() const {
  std::string text;
  for (std::size_t c = 0; c < 256; ++c)
    if (codes_[c]) text += (text.empty() ? "" : " ") + Hex2(static_cast<std::uint8_t>(c));
  return text;
}

std::string KindEvidence::Text() const {
  if (!Seen()) return "not seen";
  std::string text = "code " + Codes();
  text += ", length";
  for (std::size_t l = 0; l < 256; ++l)
    if (lengths_[l]) text += " " + std::to_string(l);
  if (EchoesAddress()) text += ", own address";
  if (otherAddress_) text += ", address of its own";
  return text;
}

// ----------------------------------------------------------- the watch

bool ReplyRule::WatchBefore(Request kind, const corvant::Frame& request,
                            bool onlyWhereNeeded) const {
  if (failed_.empty()) return false;
  if (!onlyWhereNeeded) return true;
  const KindEvidence& mine = Evidence(kind);
  for (const Failed& f : failed_) {
    if (f.quiet) continue;
    const KindEvidence& theirs = Evidence(f.kind);
    // Told apart only by what both kinds have shown, never by a guess.
    if (!mine.Seen() || !theirs.Seen()) return true;
    const auto differ = [](const KindEvidence& a, const KindEvidence& b, auto has) {
      for (std::size_t v = 0; v < 256; ++v)
        if (has(a, v) && has(b, v)) return false;
      return true;
    };
    bool apart = differ(mine, theirs,
                   [](const KindEvidence& e, std::size_t v) {
                     return e.HasCode(static_cast<std::uint8_t>(v));
                   }) ||
            differ(mine, theirs, [](const KindEvidence& e, std::size_t v) {
              return e.HasLength(static_cast<std::uint8_t>(v));
            });
    if (!apart && mine.EchoesAddress() && theirs.EchoesAddress() && request.size() > 3 &&
        f.request.size() > 3 && request[3] != f.request[3])
      apart = true;
    if (!apart) return true;
  }
  return false;
}

void ReplyRule::StartWatch(std::uint32_t now, std::uint32_t holdMs) {
  Expire(now);
  start_ = now;
  lastByte_ = now;
  const std::uint32_t since = now - lastFailureAt_;
  holdUntil_ = holdMs > since ? holdMs - since : 0;
  watched_.clear();
  bytes_.clear();
  candidates_.clear();
  plain_ = true;
}

// What comes now is set aside whole; it answers nothing. It is not taken
// for any failed exchange's late answer either: a frame of noise, or one
// exchange's answer in two pieces, would then clear the line of an answer
// still to come.
ReplyRule::Step ReplyRule::WatchByte(std::uint8_t b, std::uint32_t now) {
  lastByte_ = now;
  if (watched_.size() < kMaxReplyFrame) watched_.push_back(b);
  return Step::Wait;
}

void ReplyRule::EndWatch() {
  if (!watched_.empty()) setAside_.push_back({watched_, ""});
  watched_.clear();
  bytes_.clear();
  candidates_.clear();
}

ReplyRule::Step ReplyRule::WatchIdle(std::uint32_t now) {
  const std::uint32_t watched = now - start_;
  const std::uint32_t quiet = now - lastByte_;
  const std::uint32_t limit = std::max(kWatchLimitMs, holdUntil_);
  if ((quiet >= kQuietMs && watched >= holdUntil_) || watched >= limit) {
    EndWatch();
    return Step::WatchOver;
  }
  waitMs_ = std::min(limit - watched, std::max(kQuietMs - std::min(quiet, kQuietMs),
                                               holdUntil_ > watched ? holdUntil_ - watched : 0));
  return Step::Wait;
}

// ----------------------------------------------------------- one exchange

void ReplyRule::Begin(std::uint32_t now) {
  start_ = now;
  lastByte_ = now;
  bytes_.clear();
  candidates_.clear();
  frameLength_ = 0;
  readCount_ = 0;
  uncertain_ = false;
  waitMs_ = 0;
}

void ReplyRule::Start(Request kind, const corvant::Frame& request, std::uint32_t limitMs,
                      std::uint32_t now) {
  Expire(now);
  Begin(now);
  hasKind_ = true;
  kind_ = kind;
  request_ = request;
  limit_ = limitMs;
  plain_ = failed_.empty();
}

void ReplyRule::StartPlain(std::uint32_t limitMs, std::uint32_t now) {
  Begin(now);
  hasKind_ = false;
  request_.clear();
  limit_ = limitMs;
  plain_ = true;
}

void ReplyRule::Track(std::uint8_t b) {
  if (candidates_.empty() && b != kStx) return;  // before the start byte: skipped
  if (candidates_.empty()) bytes_.clear();
  // Bytes before the earliest frame begun are no frame's any more.
  if (candidates_.size() > 0 && candidates_.front().start >= 4 * kMaxReplyFrame) {
    const std::size_t drop = candidates_.front().start;
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(drop));
    for (Candidate& c : candidates_) c.start -= drop;
  }
  bytes_.push_back(b);
  const std::size_t at = bytes_.size() - 1;
  // A start byte inside a frame begins another only where stragglers may
  // be on the line; on a clean line the first frame is the answer.
  if (b == kStx && (candidates_.empty() || !plain_)) candidates_.push_back({at, false});
  for (Candidate& c : candidates_) {
    if (c.complete) continue;
    const std::size_t got = bytes_.size() - c.start;
    if (got >= 3 && got == static_cast<std::size_t>(bytes_[c.start + 2]) + 5) c.complete = true;
  }
}

ReplyRule::Step ReplyRule::Byte(std::uint8_t b, std::uint32_t now) {
  lastByte_ = now;
  ++readCount_;
  Track(b);
  return Resolve(false);
}

ReplyRule::Step ReplyRule::Idle(std::uint32_t now) {
  const std::uint32_t elapsed = now - start_;  // wrap-safe
  if (elapsed >= limit_) {
    if (Resolve(true) == Step::Taken) return Step::Taken;
    Fail(now);
    return Step::TimedOut;
  }
  waitMs_ = limit_ - elapsed;
  return Step::Wait;
}

// The exchange ends unanswered; the frame begun stays at the front of the
// buffer.
void ReplyRule::Fail(std::uint32_t now) {
  frameLength_ = 0;
  if (!candidates_.empty()) {
    const std::size_t from = candidates_.front().start;
    frameLength_ = std::min(bytes_.size() - from, kMaxReplyFrame);
    std::memcpy(frame_.data(), bytes_.data() + from, frameLength_);
  }
  EndExchange(false, now);
}

// Judges the whole frames begun, earliest first. On a clean line the first
// is the answer. On a dirty line, a frame that a failed exchange's answers
// are known to look like, and this one's are known not to, is set aside;
// then a frame shaped as this request's answers have been is taken; a frame
// that is not waits while a frame begun before it is still coming (it may
// be made of that one's data), or while one begun inside it is coming and
// this kind's answers are known (it may be a false start, a stray start
// byte before the answer). At the limit the earliest whole frame is taken.
ReplyRule::Step ReplyRule::Resolve(bool atLimit) {
  if (plain_) {
    if (!candidates_.empty() && candidates_.front().complete) return TakeCandidate(0);
    return Step::Wait;
  }
  for (std::size_t i = 0; i < candidates_.size(); ++i) {
    const Candidate c = candidates_[i];
    if (!c.complete) continue;
    const std::uint8_t* frame = bytes_.data() + c.start;
    const std::size_t n = static_cast<std::size_t>(frame[2]) + 5;
    std::string why;
    auto owner = failed_.end();
    for (auto f = failed_.begin(); f != failed_.end(); ++f)
      if (Shows(frame, n, *f, &why)) {
        owner = f;
        break;
      }
    if (owner == failed_.end()) continue;
    setAside_.push_back({std::vector<std::uint8_t>(frame, frame + n), why});
    failed_.erase(owner);
    // Every frame begun inside it, or still coming around it, is made of
    // its bytes.
    const std::size_t end = c.start + n;
    candidates_.erase(std::remove_if(candidates_.begin(), candidates_.end(),
                                     [&](const Candidate& o) {
                                       return o.start < end && (o.start >= c.start || !o.complete);
                                     }),
                      candidates_.end());
    i = static_cast<std::size_t>(-1);  // judge what is left from the start
  }
  const bool known = hasKind_ && Evidence(kind_).Seen();
  bool earlierComing = false;
  std::optional<std::size_t> first;
  for (std::size_t i = 0; i < candidates_.size(); ++i) {
    const Candidate& c = candidates_[i];
    if (!c.complete) {
      earlierComing = true;
      continue;
    }
    if (!first) first = i;
    const std::uint8_t* frame = bytes_.data() + c.start;
    const std::size_t n = static_cast<std::size_t>(frame[2]) + 5;
    if (FitsShown(frame, n)) return TakeCandidate(i);
    if (earlierComing) continue;
    bool laterComing = false;
    for (std::size_t k = i + 1; k < candidates_.size(); ++k)
      if (!candidates_[k].complete) laterComing = true;
    if (!(laterComing && known && !Refusal(frame[1]))) return TakeCandidate(i);
  }
  if (atLimit && first) return TakeCandidate(*first);
  return Step::Wait;
}

ReplyRule::Step ReplyRule::TakeCandidate(std::size_t index) {
  const std::uint8_t* frame = bytes_.data() + candidates_[index].start;
  const std::size_t n = static_cast<std::size_t>(frame[2]) + 5;
  frameLength_ = n;
  std::memcpy(frame_.data(), frame, n);
  // On a dirty line a frame is this request's beyond doubt only where it
  // looks as this kind's answers have looked and as no failed exchange's.
  uncertain_ = !plain_ && !Refusal(frame[1]) && !FitsShown(frame, n);
  if (!plain_)
    for (const Failed& f : failed_)
      if (CouldAnswer(f, frame, n)) uncertain_ = true;
  EndExchange(true, lastByte_);
  return Step::Taken;
}

void ReplyRule::EndExchange(bool answered, std::uint32_t now) {
  bytes_.clear();
  candidates_.clear();
  if (!hasKind_) return;  // a bare reception answers no request of ours
  if (answered && !uncertain_) {
    // What a module shows is learnt only well clear of any failure: a late
    // answer taken on a line thought clean must not teach a wrong shape.
    // Nor from a frame with anything else around it (noise, a stray start
    // byte: a frame whose code is a start byte most likely began at one).
    const bool alone = readCount_ == frameLength_ && frame_[1] != kStx;
    const bool clear = alone && (!everDoubted_ || start_ - lastDoubtAt_ > kLateHorizonMs);
    // The answer before counts now: nothing came after it, and this
    // exchange too ended in its own frame (a frame made of a stray start
    // byte and the head of an answer leaves a tail that arrives later).
    if (clear && lesson_.valid && lesson_.checked)
      evidence_[static_cast<std::size_t>(lesson_.kind)].Learn(lesson_.request,
                                                              lesson_.frame.data());
    lesson_.valid = clear;
    lesson_.checked = false;
    if (clear) {
      lesson_.kind = kind_;
      lesson_.request = request_;
      lesson_.frame = frame_;
    }
    return;
  }
  lesson_.valid = false;
  // Its answer may still come: so it may too, should the one taken be a
  // failed exchange's late answer.
  failed_.push_back({kind_, request_, now, !answered && readCount_ == 0});
  constexpr std::size_t kMostFailed = 16;
  if (failed_.size() > kMostFailed) failed_.erase(failed_.begin());
  if (!answered) lastFailureAt_ = now;
  lastDoubtAt_ = now;
  everDoubted_ = true;
}

// Whether the frame is no answer of this kind, by what its answers have
// always shown.
bool ReplyRule::Excludes(Request kind, const corvant::Frame& request, const std::uint8_t* frame,
                         std::size_t n, std::string* why) const {
  const KindEvidence& e = Evidence(kind);
  if (!e.Seen()) return false;
  const std::string name = KindName(kind);
  if (n >= 6 && request.size() > 3 && e.EchoesAddress() && frame[3] != request[3]) {
    if (why) *why = "address " + Hex2(frame[3]) + ": " + name + " to " + Hex2(request[3]) +
                    " is answered with its own address";
    return true;
  }
  if (Refusal(frame[1])) return false;  // any request may be refused
  if (!e.HasCode(frame[1])) {
    if (why)
      *why = "code " + Hex2(frame[1]) + ": " + name + " has been answered with code " + e.Codes();
    return true;
  }
  if (!e.HasLength(frame[2])) {
    if (why)
      *why = "length " + std::to_string(frame[2]) + ": " + name +
             " has been answered with other lengths";
    return true;
  }
  return false;
}

bool ReplyRule::CouldAnswer(const Failed& f, const std::uint8_t* frame, std::size_t n) const {
  const KindEvidence& e = Evidence(f.kind);
  if (n >= 6 && f.request.size() > 3 && e.EchoesAddress() && frame[3] != f.request[3])
    return false;
  if (Refusal(frame[1]) || !e.Seen()) return true;
  return e.HasCode(frame[1]) && e.HasLength(frame[2]);
}

bool ReplyRule::Shows(const std::uint8_t* frame, std::size_t n, const Failed& f,
                      std::string* why) const {
  if (!hasKind_ || !CouldAnswer(f, frame, n)) return false;
  // A refusal carries no code or length of its kind: it is the failed
  // exchange's only where it carries that request's address and both kinds
  // are answered with their own.
  if (Refusal(frame[1]) &&
      !(Evidence(f.kind).EchoesAddress() && f.request.size() > 3 && frame[3] == f.request[3]))
    return false;
  // Identified, not guessed: the failed kind's answers have been seen.
  if (!Refusal(frame[1]) && !Evidence(f.kind).Seen()) return false;
  std::string tells;
  if (!Excludes(kind_, request_, frame, n, &tells)) return false;
  if (why) *why = "the late answer of " + KindName(f.kind) + " (" + tells + ")";
  return true;
}

bool ReplyRule::FitsShown(const std::uint8_t* frame, std::size_t n) const {
  if (!hasKind_) return false;
  const KindEvidence& e = Evidence(kind_);
  if (!e.Seen() || Refusal(frame[1])) return false;
  if (n >= 6 && request_.size() > 3 && frame[3] != request_[3] && e.EchoesAddress())
    return false;
  return e.HasCode(frame[1]) && e.HasLength(frame[2]);
}

void ReplyRule::Expire(std::uint32_t now) {
  failed_.erase(std::remove_if(failed_.begin(), failed_.end(),
                               [&](const Failed& f) { return now - f.endedAt > kLateHorizonMs; }),
                failed_.end());
}

ResultCode ReplyRule::Result() const {
  if (frame_[1] == kNakCode) return rcNak;
  if (frame_[1] == kCheckErrorCode) return rcChecksumError;
  return rcOk;
}

std::vector<SetAside> ReplyRule::TakeSetAside() {
  std::vector<SetAside> out;
  out.swap(setAside_);
  return out;
}

void ReplyRule::AfterAnswer(bool moreCame) {
  if (moreCame) lesson_.valid = false;
  lesson_.checked = true;
}

void ReplyRule::Confirm(Request kind, const corvant::Frame& request, const std::uint8_t* frame) {
  evidence_[static_cast<std::size_t>(kind)].Learn(request, frame);
}

void ReplyRule::Forget() { *this = ReplyRule(); }

}  // namespace corvant
