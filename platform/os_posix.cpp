#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/os.h"

namespace corvant {
namespace {
void (*g_handler)(Interrupt) = nullptr;
void OnSignal(int signal) {
  if (!g_handler) return;
  g_handler(signal == SIGTERM  ? Interrupt::Terminate
            : signal == SIGHUP ? Interrupt::HangUp
                               : Interrupt::CtrlC);
}
}  // namespace

bool DesktopAvailable() {
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* v = std::getenv(name); v && *v) return true;
  return false;
}

bool IsTerminal(StdStream stream) {
  const int fd = stream == StdStream::In ? STDIN_FILENO
                 : stream == StdStream::Out ? STDOUT_FILENO
                                            : STDERR_FILENO;
  return isatty(fd) == 1;
}

void OnInterrupt(void (*handler)(Interrupt)) {
  g_handler = handler;
  // No SA_RESTART: a confirmation prompt or a read of a FIFO gives up.
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sa.sa_flags = 0;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // A closed terminal or SSH session: stop as for SIGTERM, so the summary is
  // still written where it can be and the port's line settings put back.
  sigaction(SIGHUP, &sa, nullptr);
  // A reader that went away (a pipe into tee over a closed SSH session):
  // the write fails instead of ending the process, which then still closes
  // the port and puts its line settings back.
  signal(SIGPIPE, SIG_IGN);
}

void WriteToStderrNow(const char* text) {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

std::string OsErrorText(int code) { return std::strerror(code); }

std::tm LocalTime(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

}  // namespace corvant
