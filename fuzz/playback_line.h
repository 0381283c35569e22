// What the fuzz targets share: a serial line that plays back bytes chosen by
// the fuzzer, each arriving at its own millisecond on a tick the line owns,
// with a line error or a dead line where the input asks for one; the frame
// rule the receiver must follow; and a check that stops the run on a broken
// promise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/comm.h"

namespace corvant::fuzz {

// A broken promise is a finding: say which, then crash so libFuzzer keeps the input.
#define FUZZ_CHECK(cond, what)                                                 \
  do {                                                                         \
    if (!(cond)) {                                                             \
      std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", what, __FILE__, \
                   __LINE__);                                                  \
      std::abort();                                                            \
    }                                                                          \
  } while (0)

class PlaybackLine final : public CommDriver {
 public:
  PlaybackLine();            // installs itself as the driver and the tick source
  ~PlaybackLine() override;  // puts the POSIX driver and the clock back

  // The bytes still to come, `arrival[i]` ms after tick 0 for byte i. With
  // `errorAt`, the byte of that index comes with a framing error; with
  // `failsAtEnd`, the line dies once every byte has been read.
  void Load(std::vector<std::uint8_t> bytes, std::vector<std::uint32_t> arrival,
            std::optional<std::size_t> errorAt, bool failsAtEnd);
  // Every write is answered with `reply`, arriving at once.
  void AnswerWrites(std::vector<std::uint8_t> reply);

  std::uint32_t now = 0;         // the tick
  std::size_t consumed = 0;      // bytes read so far
  int failuresReported = 0;      // line errors and dead-line status queries
  int writes = 0;

  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
  // Bytes that have arrived by tick `t`.
  std::size_t ArrivedBy(std::uint32_t t) const;

  CommHandle Open(const std::string& name) override;
  bool ReadSettings(CommHandle h, CommSettings* out) override;
  bool ApplySettings(CommHandle h, const CommSettings& s) override;
  bool SetQueueSizes(CommHandle h, std::uint32_t in, std::uint32_t out) override;
  bool Purge(CommHandle h) override;
  bool QueryStatus(CommHandle h, std::uint32_t* errors, std::uint32_t* queued) override;
  bool Read(CommHandle h, std::uint8_t* buf, std::uint32_t count, std::uint32_t* got) override;
  bool Write(CommHandle h, const std::uint8_t* buf, std::uint32_t count,
             std::uint32_t* written) override;
  bool Close(CommHandle h) override;
  void WaitReadable(CommHandle h, std::uint32_t ms) override;
  CommFailure LastOpenFailure() const override { return {}; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::vector<std::uint32_t> arrival_;
  std::optional<std::size_t> errorAt_;
  bool failsAtEnd_ = false;
  bool errorReported_ = false;
  std::optional<std::vector<std::uint8_t>> reply_;
  CommHandle open_ = 0;
};

// The reply frame a stream holds from `from` on: the first STX, then code,
// length L and L + 2 more bytes. `end` is past its last byte, or nullopt
// while the stream stops short of it; `start` is nullopt with no STX at all.
struct FrameSpan {
  std::optional<std::size_t> start;
  std::optional<std::size_t> end;
};
FrameSpan FrameIn(const std::vector<std::uint8_t>& stream, std::size_t from, std::size_t upTo);

}  // namespace corvant::fuzz
