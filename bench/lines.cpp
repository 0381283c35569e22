// Several lines at once: eight simulated lines (one simulator each, a chain
// of nine sets, paced at 115200 baud), the real tool working them.
//   - apply of a site file (all network settings and levels, read back)
//     against the slowest single line alone;
//   - scan --all-ports against one line's scan, and that ratio against
//     the same census by bare poll/read loops, one line alone and every
//     line at once: what the simulated lines themselves allow when eight
//     of them and their client share the machine's cores;
//   - the tool's CPU over its wall time while the lines wait;
//   - a second apply of the same site (nothing to write) against the first.
//
//   bench-lines [--quick] --cli corvant
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bare_line.h"
#include "bench/figures.h"
#include "bench/tool_run.h"
#include "link/frames.h"
#include "platform/device_map.h"
#include "tools/cli/wall_model.h"
#include "tools/sim/simulator.h"

using namespace corvant;
using namespace corvant::bench;

namespace {

std::string Ip(int line, int id) {
  return "10." + std::to_string(line + 1) + ".0." + std::to_string(10 + id);
}

// The census's exchanges (version, then MAC, of IDs 1-9) by bare loops on
// the first `count` lines at once, a thread each as the tool's workers;
// ms until the last is done, negative when a reply did not come.
double BareCensus(const std::vector<std::unique_ptr<sim::Simulator>>& sims, int count) {
  std::vector<Frame> census;
  for (std::uint8_t id = 1; id <= 9; ++id) {
    census.push_back(BuildVersionRequest(id));
    census.push_back(BuildMacRequest(id));
  }
  std::vector<std::unique_ptr<BareLine>> lines;
  for (int l = 0; l < count; ++l) {
    lines.push_back(std::make_unique<BareLine>(sims[static_cast<std::size_t>(l)]->SlavePath()));
    if (!lines.back()->Ok()) return -1;
  }
  std::atomic<bool> ok{true};
  const double t0 = NowSeconds();
  std::vector<std::thread> threads;
  for (auto& line : lines)
    threads.emplace_back([&, l = line.get()] {
      for (const Frame& f : census)
        if (!l->Exchange(f)) ok = false;
    });
  for (std::thread& t : threads) t.join();
  return ok ? (NowSeconds() - t0) * 1e3 : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const char* cli = nullptr;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--cli") cli = argv[i + 1];
  if (!cli) {
    std::fprintf(stderr, "usage: bench-lines [--quick] --cli corvant\n");
    return 2;
  }
  const bool quick = HasFlag(argc, argv, "--quick");
  const int lines = quick ? 3 : 8;

  std::vector<std::unique_ptr<sim::Simulator>> sims;
  std::string map;
  cli::Site site;
  for (int l = 0; l < lines; ++l) {
    sim::Options o;
    o.sets = sim::MakeChain({1, 2, 3, 4, 5, 6, 7, 8, 9});
    o.baud = 115200;
    for (auto& s : o.sets) s.mac[3] = static_cast<std::uint8_t>(l);
    sims.push_back(std::make_unique<sim::Simulator>(o));
    if (!sims.back()->Start()) {
      std::fprintf(stderr, "bench-lines: %s\n", sims.back()->Error().c_str());
      return 1;
    }
    map += "COM" + std::to_string(l + 1) + " " + sims.back()->SlavePath() + "\n";
    cli::SiteLine line;
    line.port = "COM" + std::to_string(l + 1);
    for (int id = 1; id <= 9; ++id) {
      cli::SetRecord s;
      s.id = static_cast<std::uint8_t>(id);
      cli::NetworkSettings n;
      n.ip = *cli::ParseAddress(Ip(l, id), nullptr);
      n.mask = *cli::ParseAddress("255.255.255.0", nullptr);
      n.gateway = *cli::ParseAddress("10." + std::to_string(l + 1) + ".0.1", nullptr);
      n.dns0 = *cli::ParseAddress("10.0.0.2", nullptr);
      n.dns1 = *cli::ParseAddress("10.0.0.3", nullptr);
      s.network = n;
      for (std::uint8_t b = 1; b <= 8; ++b) s.boards.push_back({b, static_cast<std::uint8_t>(b <= 4 ? 2 : 5)});
      line.sets.push_back(s);
    }
    site.lines.push_back(line);
  }
  char dir[] = "/tmp/corvant-bench-lines-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  const std::string mapFile = std::string(dir) + "/map", siteFile = std::string(dir) + "/site.json";
  std::ofstream(mapFile) << map;
  std::ofstream(siteFile) << cli::SiteText(site);
  setenv(kSerialMapVariable, mapFile.c_str(), 1);
  const auto reset = [&] {
    for (auto& s : sims)
      for (std::size_t i = 0; i < 9; ++i)
        s->Update(i, [](sim::DisplaySet& d) {
          d.network = sim::DefaultNetwork();
          d.boards = {};
        });
  };

  Section("Several lines at once (" + std::to_string(lines) +
          " simulated lines, nine sets each, paced at 115200 baud)");
  reset();
  const ToolRun all = RunToolToEnd(cli, {"apply", siteFile});
  const ToolRun again = RunToolToEnd(cli, {"apply", siteFile});
  double slowest = 0;
  for (int l = 0; l < lines; ++l) {
    reset();
    const ToolRun one = RunToolToEnd(cli, {"--port", "COM" + std::to_string(l + 1), "apply", siteFile});
    if (one.wallMs < 0) return 1;
    slowest = std::max(slowest, one.wallMs);
    if (quick) break;
  }
  if (all.wallMs < 0 || again.wallMs < 0) return 1;
  const double ratio = all.wallMs / slowest;
  Row("apply of the site, all lines (ms)", Format("%.0f", all.wallMs),
      Format("%.0f (slowest line alone)", slowest), Format("%.2fx", ratio), "<= 1.15x",
      Verdict(ratio <= 1.15));
  Row("tool CPU during the site apply", Format("%.1f%%", 100.0 * all.cpuMs / all.wallMs),
      Format("%.0f ms CPU", all.cpuMs), "-", "-", "-");
  Row("second apply, nothing to write (ms)", Format("%.0f", again.wallMs),
      Format("%.0f (first apply)", all.wallMs), Format("%.2fx", again.wallMs / all.wallMs), "-",
      "-");

  // Every port opened in its own line's worker: the census of all lines
  // costs what one line's does, as far as the lines allow. The floor is
  // the same census by bare loops, every line at once against one alone:
  // eight simulators and their client on two cores wait for CPU as well
  // as for the wire. Taken in turns, the median of five each.
  std::vector<double> scanAllMs, scanOneMs, bareAllMs, bareOneMs;
  for (int i = 0; i < (quick ? 1 : 5); ++i) {
    const ToolRun scanAll = RunToolToEnd(cli, {"scan", "--all-ports"});
    const ToolRun scanOne = RunToolToEnd(cli, {"--port", "COM1", "scan"});
    const double bareAll = BareCensus(sims, lines), bareOne = BareCensus(sims, 1);
    if (scanAll.wallMs < 0 || scanOne.wallMs < 0 || bareAll < 0 || bareOne < 0) return 1;
    scanAllMs.push_back(scanAll.wallMs);
    scanOneMs.push_back(scanOne.wallMs);
    bareAllMs.push_back(bareAll);
    bareOneMs.push_back(bareOne);
  }
  const double scanAll = Median(scanAllMs), scanOne = Median(scanOneMs);
  const double bareAll = Median(bareAllMs), bareOne = Median(bareOneMs);
  const double scanRatio = scanAll / scanOne, floorRatio = std::max(1.0, bareAll / bareOne);
  Row(Format("scan --all-ports, %d lines (ms, median of %zu)", lines, scanAllMs.size()),
      Format("%.0f", scanAll), Format("%.0f (one line)", scanOne), Format("%.2fx", scanRatio),
      Format("<= 1.1 x floor = %.2fx", 1.1 * floorRatio), Verdict(scanRatio <= 1.1 * floorRatio));
  Row(Format("  floor: bare loops, %d lines at once (ms, median of %zu)", lines, bareAllMs.size()),
      Format("%.1f", bareAll), Format("%.1f (one line)", bareOne),
      Format("%.2fx", bareAll / bareOne), "-", "-");
  std::remove(mapFile.c_str());
  std::remove(siteFile.c_str());
  rmdir(dir);
  return 0;
}
