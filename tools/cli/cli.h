// The command-line tool `corvant`, callable in-process: arguments in, text
// on the console's streams, the exit status back.
#pragma once

#include <string>
#include <vector>

#include "tools/cli/exit_codes.h"
#include "tools/cli/console.h"
#include "wall/line_session.h"

namespace corvant::cli {

// `args` without the program name.
int Run(const std::vector<std::string>& args, Console& console);

}  // namespace corvant::cli
