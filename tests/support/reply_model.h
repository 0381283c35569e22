// The reply rule held against a model of the receiver written straight from
// its rule: the first whole frame after a start byte, by its length byte;
// byte 1 alone decides; the limit counted from the call and looked at only
// when nothing is waiting. Both are fed the same module - a shape drawn per
// kind of request (its own code or another, its address echoed, in global
// form or fixed, a sum, XOR or no check, ETX or not), replies on time, late,
// cut off, refused or missing, noise on the line - on a simulated clock.
//
// While the line has stayed clean the two must agree exactly, result and
// reply buffer. After a failure the rule may depart from the model only
// where a frame is provably another exchange's, which the module's record
// of whose bytes are whose tells: a frame set aside is never this
// exchange's own answer, a frame of another exchange is taken only as
// uncertain, and an answer that came whole and alone within its limit is
// always taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvant::test {

// Random choices from a seed, or from a fuzzer's bytes (zeros once used up).
class Draw {
 public:
  explicit Draw(std::uint64_t seed) : state_(seed * 2654435761u + 1) {}
  Draw(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint32_t Below(std::uint32_t n);  // 0 .. n-1
  bool Percent(std::uint32_t p) { return Below(100) < p; }

 private:
  std::uint64_t state_ = 0;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t at_ = 0;
};

struct DifferentialTally {
  int runs = 0;
  int exchanges = 0;
  int compared = 0;     // exchanges on a clean line, held to the model exactly
  int departed = 0;     // after a failure, where the rule set a frame aside
  int uncertain = 0;    // answers taken as uncertain
  std::vector<std::string> mismatches;  // what broke, with the run's seed
  std::string Text() const;
};

// One run of `exchanges` exchanges against a module drawn from `draw`;
// what broke is added to `tally`, named by `label`.
void RunDifferential(Draw& draw, int exchanges, const std::string& label, DifferentialTally& tally);

}  // namespace corvant::test
