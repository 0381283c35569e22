// Prints how long a network get takes through the simulator paced at
// 115200 baud, next to its wire time: 7 request bytes and 26 reply bytes,
// 10 bit times each. Unpaced figures are printed for comparison.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "link/link.h"
#include "input/selection.h"
#include "serial/util.h"
#include "tools/sim/simulator.h"

namespace {

using namespace corvant;

constexpr int kRuns = 50;

struct Figure {
  double min = 0, median = 0, max = 0;
  int failures = 0;
};

// Fills `fig` from kRuns timed requests against a simulator of its own; a baud of 0 runs it
// unpaced. False means the setup failed. A failed request only raises `failures`, and its time
// stays among the figures.
bool Measure(std::uint32_t baud, Figure* fig) {
  sim::Options options;
  options.baud = baud;
  sim::Simulator simulator(options);
  if (!simulator.Start()) {
    std::fprintf(stderr, "sim-pace-figure: %s\n", simulator.Error().c_str());
    return false;
  }
  // Declared after the simulator, so it is destroyed first on every return.
  sim::ScopedComMapping com1(simulator, 1);
  if (!com1.Ok() || !OpenComPort8N1(1)) {
    std::fprintf(stderr, "sim-pace-figure: cannot open the simulator as COM1\n");
    return false;
  }
  ResetSelection();
  SendNetworkRequest(false);  // first exchange pays for page faults and thread wake-up
  std::vector<double> ms;
  for (int i = 0; i < kRuns; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    if (SendNetworkRequest(false) != rcOk) ++fig->failures;
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                     .count());
  }
  CloseComPort();
  std::sort(ms.begin(), ms.end());
  fig->min = ms.front();
  // With an even count this is the upper of the two middle values: index 25 of 0 to 49.
  fig->median = ms[ms.size() / 2];
  fig->max = ms.back();
  return true;
}

}  // namespace

int main() {
  // Ten bit times at 115200 baud are about 86.8 us, so 33 bytes come to about 2.865 ms.
  constexpr double kByteUs = 10.0 * 1e6 / 115200.0;
  constexpr int kBytes = 7 + 26;
  Figure paced, unpaced;
  // The two runs follow one another because both use COM1; if the first cannot be set up, the
  // second is skipped.
  if (!Measure(115200, &paced) || !Measure(0, &unpaced)) return 1;
  std::printf("network get through the simulator (%d runs each)\n", kRuns);
  std::printf("  wire time at 115200 baud: %d bytes x %.1f us = %.3f ms\n", kBytes, kByteUs,
              kBytes * kByteUs / 1000.0);
  std::printf("  paced at 115200:  min %.3f ms, median %.3f ms, max %.3f ms%s\n", paced.min,
              paced.median, paced.max, paced.failures ? " (some failed)" : "");
  std::printf("  unpaced:          min %.3f ms, median %.3f ms, max %.3f ms%s\n", unpaced.min,
              unpaced.median, unpaced.max, unpaced.failures ? " (some failed)" : "");
  std::printf("  paced minimum is %s the wire time\n",
              paced.min >= kBytes * kByteUs / 1000.0 ? "at least" : "BELOW");
  // Failed requests alone decide this status; a minimum below the wire time is printed but still
  // exits 0.
  return paced.failures + unpaced.failures == 0 ? 0 : 1;
}
