// corvant: the command-line tool. Everything but the process's own
// streams and Ctrl-C lives in the library, so the tests run it in-process.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "platform/os.h"
#include "tools/cli/cli.h"

int main(int argc, char** argv) {
  corvant::OnInterrupt(corvant::cli::RequestStop);

  std::vector<std::string> args(argv + 1, argv + argc);
  corvant::cli::Console console{std::cout,
                                std::cerr,
                                std::cin,
                                corvant::IsTerminal(corvant::StdStream::In),
                                corvant::IsTerminal(corvant::StdStream::Err),
                                nullptr};
  try {
    return corvant::cli::Run(args, console);
  } catch (const std::exception& e) {
    std::cerr << "corvant: internal error: " << e.what() << "\n";
    return corvant::cli::kExitInternal;
  }
}
