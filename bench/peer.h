// The pyserial peer (pyserial_peer.py) as a child process, spoken to line
// by line: the reference the core's exchanges are measured next to.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace corvant::bench {

class Peer {
 public:
  // Needs `python` as a path, since posix_spawn does not search PATH; the child's stderr stays the
  // parent's.
  bool Start(const std::string& python, const std::string& script, const std::string& device) {
    int in[2], out[2];
    // Close-on-exec keeps the parent's pipe ends out of the child, which would otherwise hold its
    // own stdin open and never see it end; the dup2 copies on 0 and 1 lose the flag.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<std::string> args{python, script, device};
    // These pointers lead into the strings of `args`, which must stay unchanged until the spawn
    // returns.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, python.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) {
      ::close(in[1]);
      ::close(out[0]);
      pid_ = -1;
      return false;
    }
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
    return to_ && from_;
  }

  ~Peer() {
    if (to_) {
      std::fputs("quit\n", to_);
      // Flushes "quit" and ends the child's input; this must precede waitpid, or both sides could
      // wait forever.
      std::fclose(to_);
    }
    if (from_) std::fclose(from_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }

  // Microseconds per exchange (or per open, for "open"), or empty with the
  // peer's reason in `error`.
  std::vector<double> Run(const char* name, int count, std::string* error) {
    // Needs a successful Start, as neither stream is checked here.
    std::fprintf(to_, "%s %d\n", name, count);
    std::fflush(to_);
    std::string line;
    char buf[4096];
    // A reply longer than 4095 characters comes in pieces, joined until its newline or the end of
    // the stream.
    while (std::fgets(buf, sizeof buf, from_)) {
      line += buf;
      if (!line.empty() && line.back() == '\n') break;
    }
    std::istringstream words(line);
    std::string word;
    words >> word;
    std::vector<double> us;
    if (word != "ok") {
      *error = line.empty() ? "the pyserial peer ended" : line;
      return us;
    }
    // "ok 85.2 90.1" gives {85.2, 90.1}; reading stops at the first word that is not a number.
    for (double v; words >> v;) us.push_back(v);
    return us;
  }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

}  // namespace corvant::bench
