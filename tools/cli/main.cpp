// corvant: the command-line tool. Everything but the process's own
// streams and Ctrl-C lives in the library, so the tests run it in-process.
#include <atomic>
#include <csignal>
#include <exception>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

#include "platform/os.h"
#include "tools/cli/cli.h"

namespace {

// The first Ctrl-C, SIGTERM or SIGHUP stops after the exchange in flight
// (at most a reply limit, and the summary follows); a second one ends the
// run at once, still handing every line back, naming what each line had in
// flight and closing the session log. Two stops may be taken at the same
// moment by two threads (a line's worker takes one while the main thread
// handles the other): counted by one atomic step, neither is lost.
std::atomic<int> g_interrupts{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Takes no text: each write to it fails.
class Refusing final : public std::streambuf {
 protected:
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

// Before the other initialisers of the program and its libraries: a stop
// in the first milliseconds is kept for main, not taken by the default
// action, which would leave no word of it.
__attribute__((constructor(101))) void CatchStopsFromTheStart() { corvant::CatchStopsEarly(); }

void OnInterrupt(corvant::Interrupt cause) {
  if (g_interrupts.fetch_add(1) != 0) corvant::cli::EmergencyExit();
  corvant::cli::RequestStop(cause);
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything is opened: a port or a log given the number of a closed
  // standard stream would receive the tool's text.
  const corvant::MissingStreams missing = corvant::OpenMissingStdStreams();
  // Output for a standard output the tool was started without fails as it
  // is written, so a run's output that never arrived is no success.
  static Refusing refusing;
  if (missing.out) std::cout.rdbuf(&refusing);
  // Readied before the handler is given, which hands on the early stops.
  corvant::cli::PrepareEmergencyExit();
  corvant::cli::StopsComeFromSignals();
  corvant::OnInterrupt(OnInterrupt);

  std::vector<std::string> args(argv + 1, argv + argc);
  corvant::cli::Console console{std::cout,
                                std::cerr,
                                std::cin,
                                corvant::IsTerminal(corvant::StdStream::In),
                                // Live progress is drawn with escapes: only where
                                // they take effect (a Windows console may need them
                                // turned on, an old one has none).
                                corvant::IsTerminal(corvant::StdStream::Err) &&
                                    corvant::TerminalTakesEscapes(corvant::StdStream::Err),
                                nullptr};
  try {
    // Run judges output that never arrived itself, before its log's end.
    return corvant::cli::Run(args, console);
  } catch (const std::exception& e) {
    std::cerr << "corvant: internal error: " << e.what() << "\n";
    return corvant::cli::kExitInternal;
  }
}
