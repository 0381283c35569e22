// corvant: the command-line tool. Everything but the process's own
// streams and Ctrl-C lives in the library, so the tests run it in-process.
#include <signal.h>
#include <unistd.h>

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "tools/cli/cli.h"

namespace {

// The first Ctrl-C stops after the exchange in flight (at most a reply
// limit, and the summary follows); a second one ends the run at once, still
// naming the set in flight and leaving no private file behind.
volatile sig_atomic_t g_interrupts = 0;

void OnInterrupt(int) {
  if (g_interrupts != 0) corvant::cli::EmergencyExit();
  g_interrupts = 1;
  corvant::cli::RequestStop();
}

}  // namespace

int main(int argc, char** argv) {
  // No SA_RESTART: a confirmation prompt or a read of a FIFO gives up.
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sa.sa_flags = 0;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  std::vector<std::string> args(argv + 1, argv + argc);
  corvant::cli::Console console{
      std::cout, std::cerr, std::cin, isatty(STDIN_FILENO) == 1, isatty(STDERR_FILENO) == 1,
      nullptr};
  try {
    return corvant::cli::Run(args, console);
  } catch (const std::exception& e) {
    std::cerr << "corvant: internal error: " << e.what() << "\n";
    return corvant::cli::kExitInternal;
  }
}
