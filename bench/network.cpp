// Serial lines over the network: exchange latency through ser2net (RFC 2217
// and raw TCP, with the settings docs/network.md gives) next to the same
// exchanges on the pseudo-terminal directly and next to pyserial's own
// rfc2217:// client through the same server; RFC 2217 over TLS next to plain
// RFC 2217; and the time an open with its negotiation (and handshake) takes. The simulator is paced at 115200 baud; the core's
// blocks and the references take turns, so machine noise falls on each alike.
//
//   bench-network [--quick] [--peer pyserial_peer.py] [--python /usr/bin/python3]
#include <array>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "figures.h"
#include "input/selection.h"
#include "link/link.h"
#include "peer.h"
#include "platform/device_map.h"
#include "serial/util.h"
#include "support/certs.h"
#include "support/ser2net.h"
#include "tools/sim/simulator.h"

namespace {

using namespace corvant;
using namespace corvant::bench;

struct Case {
  const char* name;
  std::function<ResultCode()> send;
};

// COM1 the pseudo-terminal itself, COM2 through ser2net by RFC 2217, COM3
// raw TCP through ser2net (to a second simulator: one pty per accepter),
// COM4 RFC 2217 over TLS (a third).
enum Path { kDirect = 1, kRfc2217 = 2, kRaw = 3, kTls = 4 };

bool RunCore(int com, const Case& c, int count, std::vector<double>* us) {
  if (!OpenComPort8N1(com)) return false;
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

// Each open after a pause: ser2net takes about 10 ms after a session ends
// before it serves the next one quickly (measured: the first negotiation
// bytes come ~10 ms after the connect back to back, ~1 ms 50 ms later), and
// a technician's commands are not back to back.
bool TimeOpens(int com, int count, std::vector<double>* us) {
  for (int i = 0; i < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const double t0 = NowSeconds();
    if (!OpenComPort8N1(com)) return false;
    us->push_back((NowSeconds() - t0) * 1e6);
    CloseComPort();
  }
  return true;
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
  const int rounds = quick ? 2 : 8;
  const int perBlock = quick ? 5 : 30;

  sim::Options options;
  options.baud = 115200;
  sim::Simulator line(options), rawLine(options), tlsLine(options);
  if (!line.Start() || !rawLine.Start() || !tlsLine.Start()) {
    std::fprintf(stderr, "bench-network: %s%s%s\n", line.Error().c_str(), rawLine.Error().c_str(),
                 tlsLine.Error().c_str());
    return 1;
  }
  char certDir[] = "/tmp/corvant-bench-certs-XXXXXX";
  if (!mkdtemp(certDir)) return 1;
  const std::string certs = certDir;
  const test::CertFiles ca = test::MakeCert(certs + "/ca", {"Bench CA", {}, {}, -1, 2, true});
  const test::CertFiles cert =
      test::MakeCert(certs + "/server", {"localhost", {}, {"127.0.0.1"}, -1, 2}, &ca);
  test::Ser2net server({{true, line.SlavePath()},
                        {false, rawLine.SlavePath()},
                        {true, tlsLine.SlavePath(), 0, "key=" + cert.key + ",cert=" + cert.cert}});
  std::string why;
  if (!server.Start(&why)) {
    std::fprintf(stderr, "bench-network: %s\n", why.c_str());
    return 1;
  }
  char mapPath[] = "/tmp/corvant-bench-map-XXXXXX";
  const int fd = mkstemp(mapPath);
  if (fd < 0) return 1;
  close(fd);
  std::ofstream(mapPath) << "COM1 " << line.SlavePath() << "\nCOM2 " << server.Url(0)
                         << "\nCOM3 " << server.Url(1) << "\nCOM4 " << server.Url(2)
                         << "?ca=" << ca.cert << "\n";
  setenv(kSerialMapVariable, mapPath, 1);

  Peer peer;
  if (!peer.Start(python, script, server.Url(0) + "?ign_set_control")) {
    std::fprintf(stderr, "bench-network: cannot start %s %s\n", python.c_str(), script.c_str());
    std::remove(mapPath);
    return 1;
  }

  const sim::DisplaySet set = line.State(0);
  std::array<PlainTextField, 20> fields;
  LinkIo io;
  PlainMemo transmit, receive;
  io.transmitLog = &transmit;
  io.receiveLog = &receive;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    fields[i].SetText(std::to_string(set.network[i]));
    io.octets[i] = &fields[i];
  }
  AttachLinkIo(io);
  ResetSelection();

  const Case cases[] = {
      {"version", [] { return SendVersionRequest(); }},
      {"network-get", [] { return SendNetworkRequest(false); }},
      {"network-set", [] { return SendNetworkRequest(true); }},
  };

  Section(Format("5. Serial lines over the network: request written -> result code through "
                 "ser2net on the loopback, simulator at 115200 (%d exchanges each; direct, "
                 "RFC 2217, raw, RFC 2217 over TLS and pyserial's rfc2217:// take turns in "
                 "blocks)",
                 rounds * perBlock));
  int failures = 0;
  for (const Case& c : cases) {
    std::vector<double> direct, rfc, raw, tls, py;
    bool ok = true;
    for (int round = 0; ok && round < rounds; ++round) {
      for (int turn = 0; ok && turn < 5; ++turn) {
        switch ((round + turn) % 5) {
          case 0: ok = RunCore(kDirect, c, perBlock, &direct); break;
          case 1: ok = RunCore(kRfc2217, c, perBlock, &rfc); break;
          case 2: ok = RunCore(kRaw, c, perBlock, &raw); break;
          case 3: ok = RunCore(kTls, c, perBlock, &tls); break;
          default: {
            std::string error;
            const std::vector<double> got = peer.Run(c.name, perBlock, &error);
            ok = !got.empty();
            if (!ok) std::fprintf(stderr, "bench-network: pyserial peer: %s\n", error.c_str());
            py.insert(py.end(), got.begin(), got.end());
          }
        }
        if (!ok) std::fprintf(stderr, "bench-network: %s failed (turn %d)\n", c.name, turn);
      }
    }
    if (!ok) ++failures;
    if (direct.empty() || rfc.empty() || raw.empty() || tls.empty() || py.empty()) continue;
    const double d = Median(direct) / 1e3, r = Median(rfc) / 1e3, w = Median(raw) / 1e3,
                 t = Median(tls) / 1e3, p = Median(py) / 1e3;
    Row(Format("%s via RFC 2217, median vs direct", c.name), Format("%.3f ms", r),
        Format("direct %.3f ms", d), Format("%+.3f ms", r - d), "<= direct + 0.2 ms",
        Verdict(r <= d + 0.2));
    Row(Format("%s via RFC 2217, median vs pyserial", c.name), Format("%.3f ms", r),
        Format("pyserial rfc2217 %.3f ms", p), Format("%.2fx", r / p), "<= 1.00x",
        Verdict(r <= p));
    Row(Format("%s via RFC 2217, p99", c.name), Format("%.3f ms", Percentile(rfc, 99) / 1e3),
        Format("direct %.3f ms", Percentile(direct, 99) / 1e3), "-", "-", "-");
    Row(Format("%s via raw TCP, median vs direct", c.name), Format("%.3f ms", w),
        Format("direct %.3f ms", d), Format("%+.3f ms", w - d), "<= direct + 0.2 ms",
        Verdict(w <= d + 0.2));
    Row(Format("%s via RFC 2217 over TLS, median vs plain", c.name), Format("%.3f ms", t),
        Format("RFC 2217 %.3f ms", r), Format("%+.3f ms", t - r), "<= plain + 0.2 ms",
        Verdict(t <= r + 0.2));
  }

  // Opens: connect, negotiation, line settings with their answers, purge.
  std::vector<double> rfcOpen, rawOpen, pyOpen, directOpen, tlsOpen;
  const int opens = quick ? 5 : 30;
  bool ok = TimeOpens(kRfc2217, opens, &rfcOpen) && TimeOpens(kRaw, opens, &rawOpen) &&
            TimeOpens(kDirect, opens, &directOpen) && TimeOpens(kTls, opens, &tlsOpen);
  std::string error;
  pyOpen = peer.Run("open", quick ? 3 : 10, &error);  // seconds apart anyway: ~0.5 s each
  if (!ok || pyOpen.empty()) {
    std::fprintf(stderr, "bench-network: opens failed %s\n", error.c_str());
    ++failures;
  } else {
    const double r = Median(rfcOpen) / 1e3;
    Row("open + negotiation, RFC 2217, median", Format("%.3f ms", r),
        Format("pyserial rfc2217 %.1f ms", Median(pyOpen) / 1e3),
        Format("%.3fx", r / (Median(pyOpen) / 1e3)), "<= 10 ms", Verdict(r <= 10.0));
    Row("open, raw TCP, median", Format("%.3f ms", Median(rawOpen) / 1e3),
        Format("direct pty %.3f ms", Median(directOpen) / 1e3), "-", "<= 10 ms",
        Verdict(Median(rawOpen) / 1e3 <= 10.0));
    const double t = Median(tlsOpen) / 1e3;
    Row("open + TLS handshake + negotiation, RFC 2217 over TLS, median", Format("%.3f ms", t),
        Format("RFC 2217 %.3f ms", r), Format("%+.3f ms", t - r), "<= 50 ms", Verdict(t <= 50.0));
  }
  std::remove(mapPath);
  std::filesystem::remove_all(certs);
  return failures == 0 ? 0 : 1;
}
