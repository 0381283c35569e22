// Several lines at once: eight simulated lines (one simulator each, a chain
// of nine sets, paced at 115200 baud), the real tool working them.
//   - apply of a site file (all network settings and levels, read back)
//     against the slowest single line alone;
//   - scan --all-ports against one line's scan;
//   - the tool's CPU over its wall time while the lines wait;
//   - a second apply of the same site (nothing to write) against the first.
//
//   bench-lines [--quick] --cli corvant
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "bench/tool_run.h"
#include "platform/device_map.h"
#include "tools/cli/wall_file.h"
#include "tools/sim/simulator.h"

using namespace corvant;
using namespace corvant::bench;

namespace {

std::string Ip(int line, int id) {
  return "10." + std::to_string(line + 1) + ".0." + std::to_string(10 + id);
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
  // costs what one line's does. Taken in turns, the median of three each.
  std::vector<double> scanAllMs, scanOneMs;
  for (int i = 0; i < (quick ? 1 : 3); ++i) {
    const ToolRun scanAll = RunToolToEnd(cli, {"scan", "--all-ports"});
    const ToolRun scanOne = RunToolToEnd(cli, {"--port", "COM1", "scan"});
    if (scanAll.wallMs < 0 || scanOne.wallMs < 0) return 1;
    scanAllMs.push_back(scanAll.wallMs);
    scanOneMs.push_back(scanOne.wallMs);
  }
  const double scanAll = Median(scanAllMs), scanOne = Median(scanOneMs);
  const double scanRatio = scanAll / scanOne;
  Row(Format("scan --all-ports, %d lines (ms, median of %zu)", lines, scanAllMs.size()),
      Format("%.0f", scanAll), Format("%.0f (one line)", scanOne), Format("%.2fx", scanRatio),
      "<= 1.1x", Verdict(scanRatio <= 1.1));
  std::remove(mapFile.c_str());
  std::remove(siteFile.c_str());
  rmdir(dir);
  return 0;
}
