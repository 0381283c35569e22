// corvant-sim: display sets on a pseudo-terminal, for running the program
// and rehearsing a configuration without the hardware.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "corvant/version.h"
#include "tools/sim/control.h"
#include "tools/sim/simulator.h"

namespace {

std::mutex g_out;

void Print(std::string_view text) {
  std::lock_guard lock(g_out);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace corvant::sim;
  std::string error;
  const auto cl = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), &error);
  if (!cl) {
    std::fprintf(stderr, "corvant-sim: %s\n%s", error.c_str(), Usage().c_str());
    return 2;
  }
  if (cl->version) {
    std::printf("corvant-sim %s\n", corvant::kProgramVersion);
    return 0;
  }
  if (cl->help) {
    std::string usage = Usage();
    usage[0] = 'U';  // "Usage:", as help texts begin (and help2man reads)
    std::printf("%s", usage.c_str());
    return 0;
  }

  // SIGINT, SIGTERM and SIGHUP (the terminal went away) are taken through
  // a descriptor, so the serving thread (which inherits the mask) is never
  // interrupted by them and the map line is always taken out. A background
  // job reading the terminal gets EIO instead of being stopped.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGHUP);
  sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
  const int sigFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGTTIN, SIG_IGN);

  Options options = cl->options;
  if (!cl->quiet) options.log = [](std::string_view line) { Print(std::string(line) + "\n"); };
  Simulator sim(options);
  for (const auto& f : cl->faults) sim.Inject(f.fault, f.remaining);
  if (!sim.Start()) {
    std::fprintf(stderr, "corvant-sim: %s\n", sim.Error().c_str());
    return 1;
  }
  if (!cl->mapFile.empty() && !sim.RegisterInMap(cl->mapFile, cl->com, cl->replace)) {
    std::fprintf(stderr, "corvant-sim: map file: %s\n", sim.Error().c_str());
    return 1;
  }
  std::string banner = "corvant-sim: serial port " + sim.SlavePath();
  if (!cl->mapFile.empty())
    banner += " as COM" + std::to_string(cl->com) + " (CORVANT_SERIAL_MAP=" + cl->mapFile + ")";
  Print(banner + "\n" + sim.Status() + (isatty(0) ? "type help for control commands\n" : ""));

  bool readStdin = true;
  int stdinRetryMs = -1;  // background job: look again later
  std::string pending;
  for (bool running = true; running;) {
    pollfd fds[2] = {{sigFd, POLLIN, 0}, {0, POLLIN, 0}};
    const nfds_t count = readStdin && stdinRetryMs < 0 ? 2 : 1;
    const int r = poll(fds, count, stdinRetryMs);
    if (r < 0 && errno != EINTR) break;
    if (r == 0 && stdinRetryMs >= 0) {
      stdinRetryMs = -1;
      continue;
    }
    if (fds[0].revents & POLLIN) break;
    if (count < 2 || !(fds[1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buf[1024];
    const ssize_t n = read(0, buf, sizeof buf);
    if (n < 0 && errno == EIO) {
      stdinRetryMs = 1000;
      continue;
    }
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      readStdin = false;  // end of input: keep serving until a signal
      continue;
    }
    pending.append(buf, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      const ControlResult res = RunControl(sim, std::string_view(pending).substr(0, nl));
      pending.erase(0, nl + 1);
      if (!res.text.empty()) Print(res.text);
      if (res.quit) {
        running = false;
        break;
      }
    }
    if (pending.size() > 4096) {
      Print("control line too long; dropped\n");
      pending.clear();
    }
  }
  sim.Stop();
  Print("corvant-sim: stopped\n");
  return 0;
}
