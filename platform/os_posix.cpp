#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <stdlib.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/os.h"

namespace corvant {
namespace {
void (*volatile g_handler)(Interrupt) = nullptr;
// Stops that came before the handler was given, in order (two at most
// matter: the first stops, the second ends at once).
volatile sig_atomic_t g_early[2] = {-1, -1};
volatile sig_atomic_t g_earlyCount = 0;

Interrupt CauseOf(int signal) {
  return signal == SIGTERM  ? Interrupt::Terminate
         : signal == SIGHUP ? Interrupt::HangUp
                            : Interrupt::CtrlC;
}

void OnSignal(int signal) {
  if (void (*handler)(Interrupt) = g_handler) {
    handler(CauseOf(signal));
    return;
  }
  if (g_earlyCount < 2) g_early[g_earlyCount] = signal;
  if (g_earlyCount < 2) g_earlyCount = g_earlyCount + 1;
}

void CatchStops() {
  // No SA_RESTART: a confirmation prompt or a read of a FIFO gives up.
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sa.sa_flags = 0;
  // One stop at a time: the first one taken is the first one handled.
  sigemptyset(&sa.sa_mask);
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&sa.sa_mask, s);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // A closed terminal or SSH session: stop as for SIGTERM, so the summary is
  // still written where it can be and the port's line settings put back.
  sigaction(SIGHUP, &sa, nullptr);
}
}  // namespace

bool DesktopAvailable() {
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* v = std::getenv(name); v && *v) return true;
  return false;
}

bool OpenInBrowser(const std::string& url) {
  if (!DesktopAvailable()) return false;
  // The opener may stay for as long as the browser runs; its output is not
  // the tool's, so it goes to the null device.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
  char* const argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  const int failed = posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0;
}

bool IsTerminal(StdStream stream) {
  const int fd = stream == StdStream::In ? STDIN_FILENO
                 : stream == StdStream::Out ? STDOUT_FILENO
                                            : STDERR_FILENO;
  return isatty(fd) == 1;
}

bool TerminalTakesEscapes(StdStream) { return true; }  // a terminal here is a VT

int TerminalColumns(StdStream stream) {
  const int fd = stream == StdStream::In ? STDIN_FILENO
                 : stream == StdStream::Out ? STDOUT_FILENO
                                            : STDERR_FILENO;
  winsize ws{};
  return ioctl(fd, TIOCGWINSZ, &ws) == 0 ? ws.ws_col : 0;
}

MissingStreams OpenMissingStdStreams() {
  MissingStreams missing;
  bool* flags[] = {&missing.in, &missing.out, &missing.err};
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    *flags[fd] = true;
    // open takes the lowest free number: this one, as those below are open.
    const int got = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (got != fd && got >= 0) ::close(got);
  }
  return missing;
}

void CatchStopsEarly() { CatchStops(); }

void OnInterrupt(void (*handler)(Interrupt)) {
  // Kept from reaching the handler while the early stops are handed on.
  sigset_t stops, old;
  sigemptyset(&stops);
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, s);
  pthread_sigmask(SIG_BLOCK, &stops, &old);
  CatchStops();
  g_handler = handler;
  for (sig_atomic_t i = 0; i < g_earlyCount; ++i) handler(CauseOf(g_early[i]));
  g_earlyCount = 0;
  // A stop is wanted even where the starting program blocked it: it is how
  // the tool is ended with the port's line settings put back.
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigdelset(&old, s);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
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

namespace {
int g_wake[2] = {-1, -1};
void (*g_work)() = nullptr;
void* WaitForWake(void*) {
  char byte = 0;
  while (::read(g_wake[0], &byte, 1) != 1) {
  }
  g_work();
  return nullptr;
}
}  // namespace

void PrepareOutsideHandler(void (*work)()) {
  if (g_wake[0] >= 0 || pipe2(g_wake, O_CLOEXEC) != 0) return;
  g_work = work;
  // The thread takes no stop signals: they still reach the main thread and
  // cut short a read it waits in.
  sigset_t stops, old;
  sigemptyset(&stops);
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, s);
  pthread_sigmask(SIG_BLOCK, &stops, &old);
  pthread_t thread;
  if (pthread_create(&thread, nullptr, WaitForWake, nullptr) == 0)
    pthread_detach(thread);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void RunOutsideHandler() {
  if (g_wake[1] >= 0) (void)!::write(g_wake[1], "!", 1);
}

std::string OsErrorText(int code) { return std::strerror(code); }

std::tm LocalTime(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

std::string UserStateDirectory() {
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/') return state;
  if (const char* home = std::getenv("HOME"); home && *home == '/')
    return std::string(home) + "/.local/state";
  return {};
}

}  // namespace corvant
