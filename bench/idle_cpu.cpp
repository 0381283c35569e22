// CPU used while the program waits: a reply that never comes, and a
// power-off wait. Printed next to a tight polling loop of the same length,
// which is what a naive receiver costs.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "commands/sequence.h"
#include "link/link.h"
#include "platform/tick.h"
#include "serial/util.h"
#include "support/pty_port.h"

namespace {

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Figure {
  double wall, cpu;
};

Figure Measure(const std::function<void()>& work) {
  const double cpu0 = CpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  work();
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - t0;
  return {wall.count(), CpuSeconds() - cpu0};
}

// Sleeps between events, as the window's event loop does.
struct SleepingPump : corvant::EventPump {
  bool ProcessEvents(int maxWaitMs) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(maxWaitMs));
    return true;
  }
};

void Print(const char* what, Figure f, double target) {
  const double share = 100.0 * f.cpu / f.wall;
  std::printf("%-34s wall %7.1f ms  cpu %7.2f ms  %6.2f %%  %s\n", what, f.wall * 1e3, f.cpu * 1e3,
              share, target < 0 ? "(baseline)" : share <= target ? "met" : "NOT MET");
}

}  // namespace

int main() {
  corvant::test::PtyPort pty;
  if (!corvant::OpenComPort8N1(1)) {
    std::fprintf(stderr, "bench-idle: cannot open the pseudo-terminal\n");
    return 1;
  }
  std::printf("CPU while waiting (target <= 2 %% of wall time)\n");
  Print("ReceiveResponse(1000), timing out",
        Measure([] { corvant::ReceiveResponse(1000); }), 2.0);
  SleepingPump pump;
  Print("WaitWithMessages(2.0)", Measure([&] { corvant::WaitWithMessages(pump, 2.0f); }), 2.0);
  Print("tight polling loop, 1000 ms", Measure([] {
          std::uint8_t b;
          const std::uint32_t start = corvant::TickCount();
          while (corvant::TickCount() - start < 1000) corvant::ReadComPort(&b, 1);
        }),
        -1);
  corvant::CloseComPort();
  return 0;
}
