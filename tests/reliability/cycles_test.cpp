// Many CLEAR/command cycles against the simulator: each reopens the port,
// exchanges, decodes and reports. Nothing may pile up across them, neither
// heap nor descriptors.
#include <gtest/gtest.h>

#include <memory>

#include "input/selection.h"
#include "support/pty_port.h"
#include "tools/sim/simulator.h"
#include "tools/soak/memory.h"
#include "tools/common/plain_host.h"

namespace corvant {
namespace {

TEST(Cycles, TenThousandClearCommandCyclesLeaveMemoryAndDescriptorsFlat) {
  ResetSelection();
  PortHandle = kPortNeverOpened;
  test::ScopedDeviceMap map("# the reliability tests' ports\n");
  sim::Simulator sim;
  ASSERT_TRUE(sim.Start()) << sim.Error();
  ASSERT_TRUE(sim.RegisterInMap(map.Path(), 1)) << sim.Error();
  PlainHost host(1);
  host.Attach();

  // Every command that needs no confirmation and no power wait; the set
  // commands write back what the gets read, so the module's state holds.
  const Command rotation[] = {Command::CheckVersion, Command::GetIp, Command::SetIp,
                              Command::GetMac, Command::GetAdjust};
  int failures = 0;
  auto cycles = [&](int n) {
    for (int i = 0; i < n; ++i) {
      host.Clear();
      const Command c = rotation[i % std::size(rotation)];
      if (RunCommand(host, c) != rcOk) ++failures;
    }
  };
  // Warm up past every cache and bounded record (the simulator keeps its
  // last 1024 exchanges), so what follows is steady state.
  cycles(2000);
  const std::size_t heap = soak::LiveHeapBytes();
  const int fds = soak::OpenDescriptors();
  cycles(10000);
  const std::size_t heapAfter = soak::LiveHeapBytes();
  const int fdsAfter = soak::OpenDescriptors();
  CloseComPort();

  EXPECT_EQ(failures, 0);
  EXPECT_EQ(host.begins, 12000);
  EXPECT_EQ(host.ends, 12000);
  EXPECT_EQ(fdsAfter, fds) << "a descriptor per reopen would run out on a long day";
  // A leak of even a few bytes a cycle shows as tens of KiB here.
  EXPECT_LT(heapAfter, heap + 16 * 1024) << "heap " << heap << " -> " << heapAfter;
  RecordProperty("heap_before", static_cast<int>(heap));
  RecordProperty("heap_after", static_cast<int>(heapAfter));
}

}  // namespace
}  // namespace corvant
