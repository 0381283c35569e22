// The simulator as the form's line suites see it, under Wine: not served
// in-process (a Windows process has no pseudo-terminal) but the Linux
// simulator that with-sim.sh started at the end of COM1, driven through its
// control input and read back from its log. It stands in for the in-process
// one by the same names, for what those suites ask of it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/sim/faults.h"
#include "tools/sim/protocol.h"

namespace corvant::sim {

// with-sim.sh starts the chain of sets 1 and 3; these say what the suites expect.
struct Options {
  std::vector<DisplaySet> sets = MakeChain({1});
};

class Simulator {
 public:
  explicit Simulator(Options options = {});
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  bool Start();
  std::string Error() const { return error_; }

  void Inject(const Fault& fault, std::uint32_t count = 1, std::uint32_t after = 0);
  void Clear();
  // A set's state cannot be rewritten from here: a suite that does so is
  // left out under Wine (tests/windows/CMakeLists.txt), and this fails.
  void Update(std::size_t index, const std::function<void(DisplaySet&)>& change);

  std::vector<Frame> Requests() const;
  void ClearRecord();

  // One of the simulator's control commands, done once this returns.
  void Control(const std::string& line) const;

 private:
  std::vector<Frame> Taken() const;

  Options options_;
  std::string error_;
  void* control_ = nullptr;
  std::string log_;
  std::size_t cleared_ = 0;  // requests taken before the last ClearRecord
};

// Wine maps COM1 to the simulator's pseudo-terminal: nothing to map here.
class ScopedComMapping {
 public:
  ScopedComMapping(Simulator&, int) {}
  bool Ok() const { return true; }
};

}  // namespace corvant::sim
