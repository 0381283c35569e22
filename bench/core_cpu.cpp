// The core's own work per exchange, with the operating system taken out: the
// frame built, logged, written to and answered by an in-memory line, the
// reply received and classified. What is left over the wire time is ours.
//
//   bench-core [--quick] [--rows] [Google Benchmark flags]
// --rows prints table rows for bench/run instead of Google Benchmark's report.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "figures.h"
#include "input/selection.h"
#include "link/link.h"
#include "link/traffic_log.h"
#include "platform/comm.h"
#include "serial/util.h"

namespace {

using namespace corvant;

// A line that answers every frame written to it with a canned reply at once.
class InstantLine final : public CommDriver {
 public:
  Frame reply;

  CommHandle Open(const std::string&) override { return 1; }
  bool ReadSettings(CommHandle, CommSettings* out) override {
    *out = {};
    return true;
  }
  bool ApplySettings(CommHandle, const CommSettings&) override { return true; }
  bool SetQueueSizes(CommHandle, std::uint32_t, std::uint32_t) override { return true; }
  bool Purge(CommHandle) override {
    input_.clear();
    return true;
  }
  bool QueryStatus(CommHandle, std::uint32_t* errors, std::uint32_t* queued) override {
    *errors = 0;
    *queued = static_cast<std::uint32_t>(input_.size());
    return true;
  }
  bool Read(CommHandle, std::uint8_t* buf, std::uint32_t count, std::uint32_t* got) override {
    *got = 0;
    while (*got < count && !input_.empty()) {
      buf[(*got)++] = input_.front();
      input_.pop_front();
    }
    return true;
  }
  bool Write(CommHandle, const std::uint8_t*, std::uint32_t count,
             std::uint32_t* written) override {
    *written = count;
    input_.insert(input_.end(), reply.begin(), reply.end());
    return true;
  }
  bool Close(CommHandle) override { return true; }
  void WaitReadable(CommHandle, std::uint32_t) override {}
  CommFailure LastOpenFailure() const override { return {}; }

 private:
  std::deque<std::uint8_t> input_;
};

// A network get reply for Global ID 1: 192.168.0.10/24, gateway .1, 8.8.8.8, 8.8.4.4.
const Frame kNetworkReply = {0x02, 0x31, 0x15, 0x10, 192, 168, 0, 10, 255, 255, 255, 0, 192,
                             168,  0,    1,    8,    8,   8,   8, 8,   8,   4,   4,   0x00, 0x03};

void BM_CalcChecksum(benchmark::State& state) {
  std::array<std::uint8_t, 26> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37);
  for (auto _ : state) {
    benchmark::DoNotOptimize(bytes.data());
    benchmark::DoNotOptimize(CalcChecksum(bytes.data(), 26));
  }
}
BENCHMARK(BM_CalcChecksum);

void BM_BuildNetworkSet(benchmark::State& state) {
  const NetworkOctets octets{192, 168, 0, 10, 255, 255, 255, 0, 192, 168, 0, 1, 8, 8, 8, 8, 8, 8, 4, 4};
  for (auto _ : state) benchmark::DoNotOptimize(BuildNetworkSetRequest(1, octets));
}
BENCHMARK(BM_BuildNetworkSet);

void BM_HexLineOfReply(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(HexLine("", kNetworkReply.data(), kNetworkReply.size()));
}
BENCHMARK(BM_HexLineOfReply);

// Build, log, purge, write, receive 26 bytes, log, classify: a whole
// network get as a command runs it, on an empty pair of logs.
void BM_NetworkGetInMemory(benchmark::State& state) {
  InstantLine line;
  line.reply = kNetworkReply;
  SetCommDriver(&line);
  OpenComPort8N1(1);
  PlainMemo transmit, receive;
  LinkIo io;
  io.transmitLog = &transmit;
  io.receiveLog = &receive;
  AttachLinkIo(io);
  ResetSelection();
  for (auto _ : state) {
    transmit.SetText("");
    receive.SetText("");
    if (SendNetworkRequest(false) != rcOk) state.SkipWithError("no reply");
  }
  CloseComPort();
  AttachLinkIo({});
  SetCommDriver(nullptr);
}
BENCHMARK(BM_NetworkGetInMemory);

// Collects the results and prints them as table rows.
class RowReporter : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (!r.error_occurred) ns_[r.benchmark_name()] = r.GetAdjustedCPUTime() *
                                                        NanosPer(r.time_unit);
  }
  void Print() const {
    using namespace corvant::bench;
    constexpr double kWireNs = 33 * 10.0 * 1e9 / 115200;  // network get: 7 + 26 bytes
    Section("0. The core's own work, in-memory line, no OS (Google Benchmark)");
    auto row = [&](const char* name, const char* what) {
      const auto it = ns_.find(name);
      if (it == ns_.end()) return;
      Row(what, Format("%.0f ns", it->second), "-", "-", "-", "-");
    };
    row("BM_CalcChecksum", "check byte over 26 bytes");
    row("BM_BuildNetworkSet", "network set frame built");
    row("BM_HexLineOfReply", "receive log line of a 26-byte reply");
    if (const auto it = ns_.find("BM_NetworkGetInMemory"); it != ns_.end())
      Row("network get, build -> result code", Format("%.2f us", it->second / 1e3),
          Format("wire %.3f ms", kWireNs / 1e6), Format("%.3f %% of wire", 100 * it->second / kWireNs),
          "-", "-");
  }

 private:
  static double NanosPer(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kNanosecond: return 1;
      case benchmark::kMicrosecond: return 1e3;
      case benchmark::kMillisecond: return 1e6;
      case benchmark::kSecond: return 1e9;
    }
    return 1;
  }
  std::map<std::string, double> ns_;
};

}  // namespace

int main(int argc, char** argv) {
  const bool rows = corvant::bench::HasFlag(argc, argv, "--rows");
  const bool quick = corvant::bench::HasFlag(argc, argv, "--quick");
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a != "--rows" && a != "--quick") args.push_back(argv[i]);
  }
  std::string minTime = "--benchmark_min_time=0.01";
  if (quick) args.push_back(minTime.data());
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 2;
  if (rows) {
    RowReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.Print();
  } else {
    benchmark::RunSpecifiedBenchmarks();
  }
  benchmark::Shutdown();
  return 0;
}
