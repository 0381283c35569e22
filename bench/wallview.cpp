// The wall view as a technician uses it: the real `corvant serve` on a line
// of nine sets paced at 115200 baud.
//   - a census through the API (POST, answer read) against the real tool's
//     census of the same line (process start to exit), in turns;
//   - the delay from the end of an exchange (its request's time plus its
//     latency, as the event itself says) to an event client reading it;
//   - the server process's resident memory idle, and its peak by the end of
//     an apply of nine sets (every part written and read back).
//
//   bench-wallview [--quick] --cli corvant
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ctime>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/figures.h"
#include "bench/tool_run.h"
#include "platform/device_map.h"
#include "serve/http_client.h"
#include "tools/sim/simulator.h"

using namespace corvant;
using namespace corvant::bench;
using corvant::serve::test::Fetch;
using corvant::serve::test::HttpClient;
using corvant::serve::test::RequestText;
using json = nlohmann::json;

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A /proc/PID/status figure in KiB ("VmRSS", "VmHWM").
long StatusKiB(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

// Milliseconds since local midnight now, and of an event's "HH:MM:SS.mmm".
double LocalMsNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  const double sub =
      std::chrono::duration<double, std::milli>(now - std::chrono::system_clock::from_time_t(t)).count();
  return ((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 1000.0 + sub;
}
double ClockMs(const std::string& clock) {
  int h = 0, m = 0, s = 0, ms = 0;
  std::sscanf(clock.c_str(), "%d:%d:%d.%d", &h, &m, &s, &ms);
  return ((h * 60 + m) * 60 + s) * 1000.0 + ms;
}

std::string NineSetWall(int round) {
  json sets = json::array();
  for (int id = 1; id <= 9; ++id) {
    json boards = json::array();
    for (int b = 1; b <= 8; ++b) boards.push_back({{"board", b}, {b <= 4 ? "de" : "eq", (round + b) % 3}});
    sets.push_back({{"id", id},
                    {"network",
                     {{"ip", "10.0." + std::to_string(round % 200) + "." + std::to_string(10 + id)},
                      {"mask", "255.255.255.0"},
                      {"gateway", "10.0." + std::to_string(round % 200) + ".1"},
                      {"dns0", "8.8.8.8"},
                      {"dns1", "8.8.4.4"}}},
                    {"boards", boards}});
  }
  return json{{"format", "corvant-wall/1"}, {"sets", sets}}.dump();
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = HasFlag(argc, argv, "--quick");
  std::string cli;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--cli") cli = argv[i + 1];
  if (cli.empty()) {
    std::fprintf(stderr, "usage: bench-wallview [--quick] --cli CORVANT\n");
    return 2;
  }
  sim::Options o;
  o.sets = sim::MakeChain({1, 2, 3, 4, 5, 6, 7, 8, 9});
  o.baud = 115200;
  sim::Simulator simulator(o);
  if (!simulator.Start()) {
    std::fprintf(stderr, "bench-wallview: %s\n", simulator.Error().c_str());
    return 1;
  }
  char tmpl[] = "/tmp/corvant-bench-wallview-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string mapFile = dir + "/map";
  std::ofstream(mapFile) << "COM1 " << simulator.SlavePath() << "\n";
  setenv(kSerialMapVariable, mapFile.c_str(), 1);
  setenv("XDG_STATE_HOME", dir.c_str(), 1);  // the server's own session log, with the rest

  // The server, as `corvant serve` runs.
  pid_t pid = -1;
  {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, (dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, (dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args{cli, "serve", "--no-browser"};
    std::vector<char*> argv2;
    for (auto& a : args) argv2.push_back(a.data());
    argv2.push_back(nullptr);
    if (posix_spawn(&pid, cli.c_str(), &fa, nullptr, argv2.data(), environ) != 0) return 1;
    posix_spawn_file_actions_destroy(&fa);
  }
  unsigned short port = 0;
  const std::regex said(R"(Serving the wall view on http://127\.0\.0\.1:(\d+)/)");
  for (int i = 0; i < 1000 && port == 0; ++i) {
    std::smatch m;
    const std::string out = Slurp(dir + "/out");
    if (std::regex_search(out, m, said)) port = static_cast<unsigned short>(std::stoi(m[1]));
    else std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (port == 0) {
    std::fprintf(stderr, "bench-wallview: the server said no address: %s\n", Slurp(dir + "/err").c_str());
    kill(pid, SIGKILL);
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const long idleKiB = StatusKiB(pid, "VmRSS");

  Section("corvant serve: the wall view on a line of nine sets paced at 115200 baud");
  const std::string host = "127.0.0.1:" + std::to_string(port);
  HttpClient events(port);
  events.Send(RequestText("GET", "/api/events", {{"Host", host}}));
  events.ReadStreamHeader();

  // The census, each way in turns. The events are read as they come, on a
  // thread of their own, while the census runs.
  const int rounds = quick ? 3 : 15;
  std::vector<double> api, tool, delays;
  for (int r = 0; r < rounds; ++r) {
    std::thread reader([&] {
      for (int seen = 0; seen < 18;) {
        const auto e = events.NextEvent();
        if (!e) return;
        if (e->name != "exchange") continue;
        const double arrived = LocalMsNow();
        const json x = json::parse(e->data);
        delays.push_back(arrived - (ClockMs(x["clock"]) + x["latencyMs"].get<double>()));
        ++seen;
      }
    });
    const double t0 = NowSeconds();
    const auto reply = Fetch(port, "POST", "/api/lines/COM1/census");
    const double t1 = NowSeconds();
    reader.join();
    if (reply.status != 200 || json::parse(reply.body)["answering"] != 9) {
      std::fprintf(stderr, "bench-wallview: census %d: %s\n", reply.status, reply.body.c_str());
      kill(pid, SIGKILL);
      return 1;
    }
    api.push_back((t1 - t0) * 1e3);
    const ToolRun run = RunToolToEnd(cli, {"--port", "COM1", "--json", "scan"}, dir + "/tool-err");
    if (run.wallMs < 0) {
      kill(pid, SIGKILL);
      return 1;
    }
    tool.push_back(run.wallMs);
  }
  const double ratio = Median(api) / Median(tool);
  Row("census of 9 sets through the API, median", Format("%.1f ms", Median(api)),
      Format("tool %.1f ms", Median(tool)), Format("%.2fx", ratio), "<= 1.05x", Verdict(ratio <= 1.05));
  // An exchange's end is known to the millisecond (its request's time of
  // day plus its latency): the delay is as exact as that.
  Row("event delay, end of exchange -> client reads it, median",
      Format("%.1f ms (p95 %.1f)", Median(delays), Percentile(delays, 95)), "-", "-", "<= 20 ms",
      Verdict(Median(delays) <= 20));

  // Memory: idle, then the peak once an apply of nine sets is through.
  const auto applied = Fetch(port, "POST", "/api/lines/COM1/apply?file=nine.json&confirm=COM1", {},
                             NineSetWall(1));
  const long peakKiB = StatusKiB(pid, "VmHWM");
  if (applied.status != 200 || json::parse(applied.body)["exit"] != 0)
    std::fprintf(stderr, "bench-wallview: apply: %s\n", applied.body.c_str());
  Row("serve process resident memory, idle", Format("%ld KiB", idleKiB), "-", "-", "-", "-");
  Row("serve process peak memory, after an apply of 9 sets", Format("%ld KiB", peakKiB), "-", "-",
      "-", "-");
  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
  std::filesystem::remove_all(dir);
  return 0;
}
