// The real command-line tool run to its end from a benchmark: wall time and
// the tool's own CPU time (from wait4, so the simulators in the benchmark's
// process do not count).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "figures.h"

extern char** environ;

namespace corvant::bench {

struct ToolRun {
  double wallMs = -1;  // negative: the tool did not exit 0
  double cpuMs = 0;
};

// Standard input from /dev/null, output discarded, errors into `errFile`
// (passed on when the tool fails).
inline ToolRun RunToolToEnd(const std::string& cli, const std::vector<std::string>& args,
                            const std::string& errFile = "/dev/null") {
  std::vector<std::string> all{cli};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  ToolRun r;
  const double t0 = NowSeconds();
  const int rc = posix_spawn(&pid, cli.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return r;
  int status = 0;
  rusage use{};
  wait4(pid, &status, 0, &use);
  const double ms = (NowSeconds() - t0) * 1e3;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::ifstream err(errFile);
    std::fprintf(stderr, "bench: %s %s failed (status %d): %s\n", cli.c_str(),
                 args.empty() ? "" : args.back().c_str(), status,
                 std::string(std::istreambuf_iterator<char>(err), {}).c_str());
    return r;
  }
  r.wallMs = ms;
  r.cpuMs = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1e3 +
            static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e3;
  return r;
}

}  // namespace corvant::bench
