#include "wall/stop.h"

#include <atomic>

namespace corvant::wall {

namespace {

// Set from a signal handler and read by every line's thread: a lock-free
// atomic is safe in both places.
std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free);

std::atomic<int> g_stopCause{static_cast<int>(Interrupt::CtrlC)};
static_assert(std::atomic<int>::is_always_lock_free);

std::atomic<bool> g_stopsFromSignals{false};

}  // namespace

void RequestStop(Interrupt cause) {
  if (g_stop) return;  // the first cause is the one that stopped the run
  g_stopCause = static_cast<int>(cause);
  g_stop = true;
}

bool StopRequested() { return g_stop; }

void StopsComeFromSignals() { g_stopsFromSignals = true; }

void ClearStop() {
  if (g_stopsFromSignals) return;  // a stop before the run is still a stop
  g_stop = false;
  g_stopCause = static_cast<int>(Interrupt::CtrlC);
}

std::string StoppedBy() {
  switch (static_cast<Interrupt>(g_stopCause.load())) {
    case Interrupt::Terminate: return "stopped by SIGTERM";
    case Interrupt::HangUp: return "stopped by SIGHUP";
    case Interrupt::CtrlC: break;
  }
  return "stopped by Ctrl-C";
}

}  // namespace corvant::wall
