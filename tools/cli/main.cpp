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

void OnInterrupt(int) { corvant::cli::RequestStop(); }

}  // namespace

int main(int argc, char** argv) {
  // No SA_RESTART: a confirmation prompt waiting on the terminal gives up.
  // SA_RESETHAND: a second Ctrl-C ends the program at once.
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sa.sa_flags = SA_RESETHAND;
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
