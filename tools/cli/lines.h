// Several lines at once: one worker per line, each with its own port,
// reply buffer and output, sharing nothing but the parsed options; the
// output is put together by port afterwards.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/cli/command_setup.h"

namespace corvant::cli {

struct LineWork {
  std::string port;
  std::optional<Wall> wall;  // from a site file (diff, apply)
  // One of every port of the map (--all-ports): if it will not open, it
  // is listed with why and does not decide the run's exit status.
  bool mayNotOpen = false;
};

// The port names of the serial device map, as the window lists them.
std::vector<std::string> MapPortNames();

// Runs the chosen command on every line at once and prints the result by
// port: a PORT column in front of each line of text, one entry per line in
// JSON. `siteFile` (snapshot) receives the lines' walls as one site file.
// The exit status is the worst of the lines (ExitRank).
int RunOnLines(Console& console, const GlobalOptions& options, const std::string& command,
               const Chosen& chosen, const std::vector<LineWork>& lines);

// The order in which the lines' exit codes are judged, best first: a line
// that was stopped outranks one that failed, a failure a difference.
int ExitRank(int code);

}  // namespace corvant::cli
