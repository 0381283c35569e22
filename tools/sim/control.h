// The operator's side of the simulator: its command line and the control
// commands it takes while running.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/sim/faults.h"
#include "tools/sim/simulator.h"

namespace corvant::sim {

struct CommandLine {
  Options options;
  std::vector<PendingFault> faults;  // armed before the line comes up
  std::string mapFile;               // with com: where to write "COM<n> <slave>"
  int com = 0;
  bool replace = false;              // take over a name already in the map
  bool quiet = false;
  bool help = false;
  bool version = false;  // --version alone: print the program's version
};

std::string Usage();

// Arguments after the program name. nullopt with a reason in `error` for
// anything it does not take; `--help` comes back with help set.
std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& args,
                                            std::string* error);

// One control command, as typed on standard input:
//   fault KIND[:ARGS] [next|N|always]   clear   status   module [ITEMS]
//   replug   help   quit
struct ControlResult {
  bool ok = true;
  bool quit = false;
  std::string text;  // what to show the operator; ends with a line break
};
ControlResult RunControl(Simulator& sim, std::string_view line);

extern const char* const kControlHelp;

}  // namespace corvant::sim
