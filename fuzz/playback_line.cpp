/*
 * Plays a loaded byte stream to the serial code as if it came from a port, on a tick of its own.
 * The tick and the arrival times tell how many bytes are there, and `consumed` marks how far they
 * have been read or purged. Status, read, purge and wait work from those two counts, and a wait is
 * what moves the tick on. FrameIn finds the frame to expect in such a stream.
 */
#include "fuzz/playback_line.h"

#include <algorithm>

#include "link/frames.h"
#include "platform/tick.h"

namespace corvant::fuzz {

PlaybackLine::PlaybackLine() {
  SetCommDriver(this);
  SetTickSource([this] { return now; });
}

// The tick source holds `this`, so it has to be taken out before the object goes.
PlaybackLine::~PlaybackLine() {
  SetTickSource({});
  SetCommDriver(nullptr);
}

void PlaybackLine::Load(std::vector<std::uint8_t> bytes, std::vector<std::uint32_t> arrival,
                        std::optional<std::size_t> errorAt, bool failsAtEnd) {
  bytes_ = std::move(bytes);
  arrival_ = std::move(arrival);
  // QueryStatus indexes the arrival times with this, so an index past the stream is dropped. The
  // test comes after the move, when bytes_ has its new size.
  errorAt_ = errorAt && *errorAt < bytes_.size() ? errorAt : std::nullopt;
  failsAtEnd_ = failsAtEnd;
  errorReported_ = false;
  reply_.reset();
  now = 0;
  consumed = 0;
  failuresReported = 0;
  writes = 0;
}

void PlaybackLine::AnswerWrites(std::vector<std::uint8_t> reply) {
  Load({}, {}, std::nullopt, false);
  // Load clears the reply, so the new one is set after it.
  reply_ = std::move(reply);
}

std::size_t PlaybackLine::ArrivedBy(std::uint32_t t) const {
  // Arrival times never decrease.
  return static_cast<std::size_t>(std::upper_bound(arrival_.begin(), arrival_.end(), t) -
                                  arrival_.begin());
}

CommHandle PlaybackLine::Open(const std::string&) {
  open_ = 5;
  return open_;
}

bool PlaybackLine::ReadSettings(CommHandle h, CommSettings* out) {
  *out = {};
  return h == open_;
}

bool PlaybackLine::ApplySettings(CommHandle h, const CommSettings&) { return h == open_; }

bool PlaybackLine::SetQueueSizes(CommHandle h, std::uint32_t, std::uint32_t) { return h == open_; }

bool PlaybackLine::Purge(CommHandle h) {
  if (h != open_) return false;
  consumed = std::max(consumed, ArrivedBy(now));  // what has arrived is thrown away
  return true;
}

bool PlaybackLine::QueryStatus(CommHandle h, std::uint32_t* errors, std::uint32_t* queued) {
  if (h != open_) return false;
  // An empty stream counts as used up, so such a line is dead from the first query.
  if (failsAtEnd_ && consumed == bytes_.size()) {
    ++failuresReported;
    return false;
  }
  *errors = 0;
  if (errorAt_ && !errorReported_ && arrival_[*errorAt_] <= now) {
    *errors = kCommErrFrame;
    // The error is reported once; later queries show the line working again.
    errorReported_ = true;
    ++failuresReported;
  }
  const std::size_t arrived = ArrivedBy(now);
  *queued = static_cast<std::uint32_t>(arrived > consumed ? arrived - consumed : 0);
  return true;
}

bool PlaybackLine::Read(CommHandle h, std::uint8_t* buf, std::uint32_t count, std::uint32_t* got) {
  *got = 0;
  if (h != open_) return false;
  const std::size_t arrived = ArrivedBy(now);
  while (*got < count && consumed < arrived) buf[(*got)++] = bytes_[consumed++];
  return true;
}

bool PlaybackLine::Write(CommHandle h, const std::uint8_t*, std::uint32_t count,
                         std::uint32_t* written) {
  *written = 0;
  if (h != open_) return false;
  ++writes;
  if (reply_) {  // the module answers at once; nothing else is on the line
    bytes_ = *reply_;
    // Stamped with the current tick, the reply can be read without a wait.
    arrival_.assign(bytes_.size(), now);
    consumed = 0;
  }
  *written = count;
  return true;
}

bool PlaybackLine::Close(CommHandle h) {
  if (h != open_) return false;
  open_ = 0;
  return true;
}

void PlaybackLine::WaitReadable(CommHandle h, std::uint32_t ms) {
  if (h != open_) return;
  if (ArrivedBy(now) > consumed) return;  // input is queued: no wait
  std::uint32_t until = now + ms;
  // At tick 100 with ms 50, a byte due at 120 moves the tick to 120; one due at 500 leaves it at
  // 150.
  if (consumed < bytes_.size()) until = std::min(until, arrival_[consumed]);
  now = std::max(now, until);
}

FrameSpan FrameIn(const std::vector<std::uint8_t>& stream, std::size_t from, std::size_t upTo) {
  upTo = std::min(upTo, stream.size());
  FrameSpan span;
  for (std::size_t i = from; i < upTo; ++i)
    if (stream[i] == kStx) {
      span.start = i;
      break;
    }
  if (!span.start || *span.start + 2 >= upTo) return span;
  // STX, code and length are three bytes and L + 2 more follow, so a start of 3 with L = 2 gives
  // end 10.
  const std::size_t end = *span.start + 5 + stream[*span.start + 2];
  if (end <= upTo) span.end = end;
  return span;
}

}  // namespace corvant::fuzz
