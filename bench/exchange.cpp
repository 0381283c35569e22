// Exchange latency: request written -> result code returned, through a
// pseudo-terminal to the simulated module paced at 115200 baud, next to the
// wire time of the bytes and next to the same exchange done with pyserial.
// The core, the pyserial peer and a bare poll/read loop (the floor of the
// simulated line itself) take turns in blocks on the one line, so machine
// noise falls on each alike.
//
//   bench-exchange [--quick] [--peer pyserial_peer.py] [--python /usr/bin/python3]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bare_line.h"
#include "peer.h"
#include "figures.h"
#include "input/selection.h"
#include "link/link.h"
#include "serial/util.h"
#include "tools/sim/simulator.h"

extern char** environ;

namespace {

using namespace corvant;
using namespace corvant::bench;

constexpr std::uint32_t kBaud = 115200;
constexpr double kByteMs = 10.0 * 1000.0 / kBaud;

struct Case {
  const char* name;  // also the peer's name for it
  std::function<ResultCode()> send;
  std::function<Frame()> build;
};

// One block of the core's exchanges, the port opened as a command opens it
// and the logs emptied before each exchange, as every command starts.
bool RunCore(const Case& c, int count, std::vector<double>* us) {
  if (!OpenComPort8N1(1)) return false;
  bool ok = c.send() == rcOk;  // untimed: the first exchange after opening
  for (int i = 0; ok && i < count; ++i) {
    for (Memo* memo : {CurrentLinkIo().transmitLog, CurrentLinkIo().receiveLog})
      if (memo) memo->SetText("");
    const double t0 = NowSeconds();
    const ResultCode r = c.send();
    us->push_back((NowSeconds() - t0) * 1e6);
    ok = r == rcOk;
  }
  CloseComPort();
  return ok;
}

// The bare loop's block on the same line, for what the line itself adds.
bool RunBare(const std::string& device, const Frame& frame, int count, std::vector<double>* us) {
  BareLine line(device);
  bool ok = line.Ok() && line.Exchange(frame);
  for (int i = 0; ok && i < count; ++i) {
    const double t0 = NowSeconds();
    ok = line.Exchange(frame);
    us->push_back((NowSeconds() - t0) * 1e6);
  }
  return ok;
}

const char* Arg(int argc, char** argv, const char* flag, const char* fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], flag) == 0) return argv[i + 1];
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = HasFlag(argc, argv, "--quick");
  const std::string script = Arg(argc, argv, "--peer", CORVANT_BENCH_DIR "/pyserial_peer.py");
  const std::string python = Arg(argc, argv, "--python", "/usr/bin/python3");
  const int rounds = quick ? 3 : 9;
  const int perBlock = quick ? 5 : 30;

  sim::Options options;
  options.baud = kBaud;
  sim::Simulator simulator(options);
  if (!simulator.Start()) {
    std::fprintf(stderr, "bench-exchange: %s\n", simulator.Error().c_str());
    return 1;
  }
  sim::ScopedComMapping com1(simulator, 1);
  Peer peer;
  if (!com1.Ok() || !peer.Start(python, script, simulator.SlavePath())) {
    std::fprintf(stderr, "bench-exchange: cannot map the simulator or start %s %s\n",
                 python.c_str(), script.c_str());
    return 1;
  }

  // The network set writes what the window's octet fields hold: the
  // simulator's own settings, so every round leaves it as it was.
  const sim::DisplaySet set = simulator.State(0);
  std::array<PlainTextField, 20> fields;
  LinkIo io;
  PlainMemo transmit, receive;  // the log lines are part of the work
  io.transmitLog = &transmit;
  io.receiveLog = &receive;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    fields[i].SetText(std::to_string(set.network[i]));
    io.octets[i] = &fields[i];
  }
  AttachLinkIo(io);
  ResetSelection();

  const Case cases[] = {
      {"version", [] { return SendVersionRequest(); }, [] { return BuildVersionRequest(1); }},
      {"network-get", [] { return SendNetworkRequest(false); },
       [] { return BuildNetworkGetRequest(1); }},
      {"network-set", [] { return SendNetworkRequest(true); },
       [&] { return BuildNetworkSetRequest(1, set.network); }},
      {"adjust-get", [] { return SendAdjustGetRequest(); },
       [] { return BuildAdjustGetRequest(1, 1); }},
  };

  Section(Format("1. Exchange latency: request written -> result code, pty to the simulator at "
                 "115200 (%d exchanges each; the core, a bare poll/read loop and pyserial take "
                 "turns in blocks)",
                 rounds * perBlock));
  int failures = 0;
  for (const Case& c : cases) {
    std::vector<double> core, bare, py;
    bool ok = true;
    for (int round = 0; ok && round < rounds; ++round) {
      // Each round starts with a different one of the three, so that
      // whatever the order favours falls on each alike.
      for (int turn = 0; ok && turn < 3; ++turn) {
        switch ((round + turn) % 3) {
          case 0:
            ok = RunCore(c, perBlock, &core);
            if (!ok) std::fprintf(stderr, "bench-exchange: %s failed in the core\n", c.name);
            break;
          case 1:
            ok = RunBare(simulator.SlavePath(), c.build(), perBlock, &bare);
            if (!ok) std::fprintf(stderr, "bench-exchange: %s failed in the bare loop\n", c.name);
            break;
          default: {
            std::string error;
            const std::vector<double> got = peer.Run(c.name, perBlock, &error);
            ok = !got.empty();
            if (!ok) std::fprintf(stderr, "bench-exchange: pyserial peer: %s\n", error.c_str());
            py.insert(py.end(), got.begin(), got.end());
          }
        }
      }
    }
    if (!ok) ++failures;
    if (core.empty() || bare.empty() || py.empty()) continue;
    // The wire time of the request and of the reply the module gives it.
    const Frame request = c.build();
    std::vector<sim::DisplaySet> chain{set};
    const sim::Answer answer = sim::AnswerRequest(chain, request);
    const std::size_t replyBytes = answer.replies.empty() ? 0 : answer.replies.front().size();
    const double wire = static_cast<double>(request.size() + replyBytes) * kByteMs;
    const double med = Median(core) / 1e3, p99 = Percentile(core, 99) / 1e3;
    const double pyMed = Median(py) / 1e3, pyP99 = Percentile(py, 99) / 1e3;
    const double bareMed = Median(bare) / 1e3;
    const std::string what = Format("%s (%zu+%zu B)", c.name, request.size(), replyBytes);
    Row(what + ", median vs wire", Format("%.3f ms", med), Format("wire %.3f ms", wire),
        Format("%+.3f ms", med - wire), "<= wire + 1 ms", Verdict(med <= wire + 1.0));
    Row(what + ", median vs pyserial", Format("%.3f ms", med), Format("pyserial %.3f ms", pyMed),
        Format("%.2fx", med / pyMed), "<= 1.00x", Verdict(med <= pyMed));
    Row(what + ", p99", Format("%.3f ms", p99), Format("pyserial %.3f ms", pyP99),
        Format("%.2fx", p99 / pyP99), "-", "-");
    Row(what + ", median above wire", Format("%+.3f ms", med - wire),
        Format("pyserial %+.3f, bare %+.3f", pyMed - wire, bareMed - wire),
        Format("%.2fx of pyserial's", (med - wire) / (pyMed - wire)), "-", "-");
  }
  return failures == 0 ? 0 : 1;
}
