// Where the tool's text goes and what it may ask.
#pragma once

#include <iosfwd>

#include "platform/ui.h"

namespace corvant::cli {

struct Console {
  std::ostream& out;
  std::ostream& err;
  std::istream& in;
  bool inIsTerminal = false;   // confirmations may be asked on `in`
  bool errIsTerminal = false;  // progress lines go to `err`
  EventPump* pump = nullptr;   // the power waits; null sleeps in slices
};

}  // namespace corvant::cli
