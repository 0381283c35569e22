// What the bench programs share: order statistics, the process CPU clock, and
// the row format bench/run gathers into one table. A row is tab-separated:
//
//   measure  ours  reference  ratio  target  verdict
//
// and a line starting "## " opens a section. Programs print nothing else on
// stdout; notes go to stderr.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace corvant::bench {

inline bool HasFlag(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], flag) == 0) return true;
  return false;
}

// Nearest-rank percentile, p in (0, 100].
inline double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(v.size())));
  return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}
inline double Median(const std::vector<double>& v) { return Percentile(v, 50); }

inline double NowSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// User plus system time of every thread of this process.
inline double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

template <typename... Args>
std::string Format(const char* fmt, Args... args) {
  char text[256];
  std::snprintf(text, sizeof text, fmt, args...);
  return text;
}

inline const char* Verdict(bool met) { return met ? "met" : "NOT MET"; }

inline void Section(const std::string& title) { std::printf("## %s\n", title.c_str()); }

inline void Row(const std::string& measure, const std::string& ours, const std::string& reference,
                const std::string& ratio, const std::string& target, const std::string& verdict) {
  std::printf("%s\t%s\t%s\t%s\t%s\t%s\n", measure.c_str(), ours.c_str(), reference.c_str(),
              ratio.c_str(), target.c_str(), verdict.c_str());
  std::fflush(stdout);
}

}  // namespace corvant::bench
