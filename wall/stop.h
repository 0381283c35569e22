// A stop of the whole run (Ctrl-C, SIGTERM, SIGHUP, a closed console): set
// from a signal handler or a front-end's own stop, seen by every line's
// worker between exchanges and in waits. The first cause is the one kept.
#pragma once

#include <string>

#include "platform/os.h"

namespace corvant::wall {

void RequestStop(Interrupt cause = Interrupt::CtrlC);
bool StopRequested();
void ClearStop();
// The process's own stops (signals) are the only ones: from now on
// ClearStop keeps a stop, so one that came before a run began stops it.
// Runs in one process one after another (tests) do not call it.
void StopsComeFromSignals();
// "stopped by Ctrl-C", "stopped by SIGTERM", "stopped by SIGHUP".
std::string StoppedBy();

}  // namespace corvant::wall
