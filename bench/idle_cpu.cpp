// CPU used while the program waits: a reply that never comes, and a
// power-off wait with the window kept alive. Printed next to a tight polling
// loop of the same length, which is what a naive receiver costs.
//
//   bench-idle [--quick]
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "commands/sequence.h"
#include "figures.h"
#include "link/link.h"
#include "platform/tick.h"
#include "serial/util.h"
#include "tools/sim/simulator.h"

#ifdef CORVANT_BENCH_QT
#include <QApplication>
#include <QCoreApplication>

#include "shell/main.h"
#endif

namespace {

using namespace corvant;
using namespace corvant::bench;

struct Figure {
  double wall, cpu;
  double Share() const { return 100.0 * cpu / wall; }
};

Figure Measure(const std::function<void()>& work) {
  const double cpu0 = CpuSeconds();
  const double t0 = NowSeconds();
  work();
  return {NowSeconds() - t0, CpuSeconds() - cpu0};
}

// Sleeps between events, as an event loop with nothing to do does.
struct SleepingPump : EventPump {
  bool ProcessEvents(int maxWaitMs) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(maxWaitMs));
    return true;
  }
};

void Print(const std::string& what, Figure f, Figure baseline) {
  Row(what, Format("%.2f %% (%.1f ms cpu / %.0f ms)", f.Share(), f.cpu * 1e3, f.wall * 1e3),
      Format("polling %.1f %%", baseline.Share()), Format("%.3fx", f.Share() / baseline.Share()),
      "<= 2 %", Verdict(f.Share() <= 2.0));
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = HasFlag(argc, argv, "--quick");
  const std::uint32_t receiveMs = quick ? 200 : 1000;
  const float waitSeconds = quick ? 0.4f : 2.0f;

  // A line on which nothing is ever said: the simulator is never asked.
  sim::Simulator simulator;
  if (!simulator.Start()) {
    std::fprintf(stderr, "bench-idle: %s\n", simulator.Error().c_str());
    return 1;
  }
  sim::ScopedComMapping com1(simulator, 1);
  if (!com1.Ok() || !OpenComPort8N1(1)) {
    std::fprintf(stderr, "bench-idle: cannot open the simulator as COM1\n");
    return 1;
  }

  // The baseline: what the receiver would cost if it read and checked the
  // clock in a loop instead of sleeping in poll.
  const Figure polling = Measure([&] {
    std::uint8_t b;
    const std::uint32_t start = TickCount();
    while (TickCount() - start < receiveMs) ReadComPort(&b, 1);
  });
  const Figure receive = Measure([&] {
    if (ReceiveResponse(receiveMs) != rcTimeout) std::fprintf(stderr, "bench-idle: unexpected reply\n");
  });
  SleepingPump sleeping;
  const Figure plainWait = Measure([&] { WaitWithMessages(sleeping, waitSeconds); });

  Section("2. CPU while waiting, CPU time / wall time of this process");
  Row(Format("tight polling loop, %u ms (baseline)", receiveMs),
      Format("%.1f %%", polling.Share()), "-", "-", "~100 %", "-");
  Print(Format("ReceiveResponse(%u), timing out", receiveMs), receive, polling);

#ifdef CORVANT_BENCH_QT
  // The window's own pump: Qt's event loop under the offscreen platform,
  // with the main window shown and painted before the wait starts.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  {
    shell::TMainForm form;
    form.show();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    const Figure qtWait = Measure([&] { WaitWithMessages(form.Presenter(), waitSeconds); });
    Print(Format("WaitWithMessages(%.1f), window's Qt pump", static_cast<double>(waitSeconds)),
          qtWait, polling);
  }
#else
  Row("WaitWithMessages, window's Qt pump", "not built here (no window)", "-", "-", "-", "-");
#endif
  Print(Format("WaitWithMessages(%.1f), plain sleeping pump", static_cast<double>(waitSeconds)),
        plainWait, polling);
  CloseComPort();
  return 0;
}
