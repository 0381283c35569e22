// Whether an open in progress should give up: every platform's drivers ask.
#include <atomic>

#include "platform/comm.h"

namespace corvant {
namespace {
std::atomic<bool (*)()> g_openCancel{nullptr};
}  // namespace

void SetOpenCancel(bool (*cancelled)()) { g_openCancel = cancelled; }

bool OpenCancelled() {
  const auto cancelled = g_openCancel.load();
  return cancelled && cancelled();
}

}  // namespace corvant
