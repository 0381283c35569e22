// Start-up and memory: process start -> main window first painted, and peak
// resident memory, of the window program next to an empty Qt Widgets window
// (the floor) and the same window with one line of text (the floor plus the
// font system), launched in turns under the offscreen platform.
//
//   bench-startup [--quick] --program corvant-master --floor bench-empty-window
//                 --probe libbench-paint-probe.so
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "figures.h"

extern char** environ;

namespace {

using namespace corvant::bench;

constexpr int kPaintFd = 3;

struct Launch {
  double startupMs = 0;
  double peakMiB = 0;
};

std::int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// The environment the window runs in here: offscreen, the probe preloaded.
// `runtimeDir` stands in for XDG_RUNTIME_DIR when there is none (Qt wants a
// private one and complains on every start without it).
std::vector<std::string> ChildEnvironment(const std::string& probe, const std::string& runtimeDir) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (v.rfind("QT_QPA_PLATFORM=", 0) == 0 || v.rfind("LD_PRELOAD=", 0) == 0) continue;
    env.push_back(v);
  }
  env.push_back("QT_QPA_PLATFORM=offscreen");
  env.push_back("LD_PRELOAD=" + probe);
  env.push_back("CORVANT_PAINT_FD=" + std::to_string(kPaintFd));
  if (!runtimeDir.empty()) env.push_back("XDG_RUNTIME_DIR=" + runtimeDir);
  return env;
}

bool LaunchOnce(const std::string& program, const char* option, std::vector<std::string> env,
                Launch* out) {
  int paint[2];
  if (pipe2(paint, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, paint[1], kPaintFd);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string arg0 = program, arg1 = option ? option : "";
  char* argv[] = {arg0.data(), option ? arg1.data() : nullptr, nullptr};
  pid_t pid = -1;
  const std::int64_t t0 = MonotonicNs();
  const int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(paint[1]);
  if (rc != 0) {
    ::close(paint[0]);
    return false;
  }
  char line[64] = {};
  std::size_t got = 0;
  for (ssize_t n; got < sizeof line - 1 && (n = ::read(paint[0], line + got, sizeof line - 1 - got)) > 0;)
    got += static_cast<std::size_t>(n);
  ::close(paint[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (got == 0) {
    std::fprintf(stderr, "bench-startup: %s ended without painting (status %d)\n",
                 program.c_str(), status);
    return false;
  }
  out->startupMs = static_cast<double>(std::atoll(line) - t0) / 1e6;
  out->peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
  return true;
}

const char* Arg(int argc, char** argv, const char* flag) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == flag) return argv[i + 1];
  return nullptr;
}

// Launches the three in turns and prints the rows; the exit status.
int Run(const char* program, const char* floor, int rounds, const std::vector<std::string>& env) {
  struct Subject {
    const char* path;
    const char* option;
    std::vector<double> ms, mib;
  } subjects[] = {{program, nullptr, {}, {}}, {floor, nullptr, {}, {}}, {floor, "--text", {}, {}}};
  // Untimed: the first launches fill the page cache and the font cache.
  for (Subject& s : subjects) {
    Launch warm;
    if (!LaunchOnce(s.path, s.option, env, &warm)) return 1;
  }
  for (int i = 0; i < rounds; ++i) {
    for (Subject& s : subjects) {
      Launch l;
      if (!LaunchOnce(s.path, s.option, env, &l)) return 1;
      s.ms.push_back(l.startupMs);
      s.mib.push_back(l.peakMiB);
    }
  }
  const double ms = Median(subjects[0].ms), mib = Median(subjects[0].mib);
  const double fms = Median(subjects[1].ms), fmib = Median(subjects[1].mib);
  const double tms = Median(subjects[2].ms), tmib = Median(subjects[2].mib);
  Section(Format("3. Start-up and memory, offscreen platform (%d launches each, in turns with "
                 "an empty Qt Widgets window, and with that window showing one line of text)",
                 rounds));
  Row("process start -> main window painted, median", Format("%.1f ms", ms),
      Format("empty window %.1f ms", fms), Format("%.2fx", ms / fms), "<= 1.30x",
      Verdict(ms <= 1.3 * fms));
  Row("  the same, next to the window with text", Format("%.1f ms", ms),
      Format("text window %.1f ms", tms), Format("%.2fx", ms / tms), "-", "-");
  Row("peak resident memory, median", Format("%.1f MiB", mib),
      Format("empty window %.1f MiB", fmib), Format("%.2fx", mib / fmib), "<= 1.30x",
      Verdict(mib <= 1.3 * fmib));
  Row("  the same, next to the window with text", Format("%.1f MiB", mib),
      Format("text window %.1f MiB", tmib), Format("%.2fx", mib / tmib), "-", "-");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = HasFlag(argc, argv, "--quick");
  const char* program = Arg(argc, argv, "--program");
  const char* floor = Arg(argc, argv, "--floor");
  const char* probe = Arg(argc, argv, "--probe");
  if (!program || !floor || !probe) {
    std::fprintf(stderr, "usage: bench-startup [--quick] --program P --floor F --probe LIB\n");
    return 2;
  }
  const int rounds = quick ? 2 : 15;
  std::string runtimeDir;
  if (!std::getenv("XDG_RUNTIME_DIR")) {
    char dir[] = "/tmp/corvant-bench-XXXXXX";
    if (mkdtemp(dir)) runtimeDir = dir;
  }
  const auto env = ChildEnvironment(probe, runtimeDir);
  const int code = Run(program, floor, rounds, env);
  if (!runtimeDir.empty()) rmdir(runtimeDir.c_str());
  return code;
}
