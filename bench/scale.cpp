// Scale: the command-line tool over a whole chain, against the floor of what
// it has to do. `corvant scan` on a chain where only one of nine IDs answers
// must wait out each silent ID's reply limit; `corvant apply` of nine sets
// reads each part of every set and writes, and reads back, only the parts
// that differ: a first apply (every part differs) and a second one (nothing
// does) each have the floor of their own exchanges. The floor is the sum of
// those limits and wire times; the tool's time is process start to exit.
//
// Section 7 runs the same apply behind a simulated USB adapter's latency
// timer (1 ms and 16 ms) next to the line without one.
//
//   bench-scale [--quick] --cli corvant
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "bare_line.h"
#include "figures.h"
#include "tool_run.h"
#include "link/frames.h"
#include "link/link.h"
#include "serial/util.h"
#include "tools/sim/simulator.h"


namespace {

using namespace corvant;
using namespace corvant::bench;

constexpr double kByteMs = 10.0 * 1000.0 / 115200;

// The floor of one exchange: its wire time when a set answers, else its
// reply limit. The chain's answers are worked out by the simulator's own
// protocol on a copy of its state.
double FloorMs(std::vector<sim::DisplaySet>& chain, Request request, const Frame& frame) {
  const sim::Answer a = sim::AnswerRequest(chain, frame);
  if (a.replies.empty()) return InfoFor(request).replyLimitMs;
  return static_cast<double>(frame.size() + a.replies.front().size()) * kByteMs;
}

struct Exchange {
  Request request;
  Frame frame;
};

// A board's planned level: QI boards 0-3, IF boards 0-7.
std::uint8_t PlannedLevel(std::uint8_t board) {
  return static_cast<std::uint8_t>(board <= 4 ? board % 4 : board % 8);
}

// What `apply` sends for one set, in its order: each part (the network
// settings, then each board) is read, and where it differs written and
// read back. `differs`: every part differs, else none does.
std::vector<Exchange> ApplyExchanges(std::uint8_t id, const NetworkOctets& net, int boards,
                                     bool differs) {
  std::vector<Exchange> x{{Request::NetworkGet, BuildNetworkGetRequest(id)}};
  if (differs) {
    x.push_back({Request::NetworkSet, BuildNetworkSetRequest(id, net)});
    x.push_back({Request::NetworkGet, BuildNetworkGetRequest(id)});
  }
  for (std::uint8_t b = 1; b <= boards; ++b) {
    x.push_back({Request::AdjustGet, BuildAdjustGetRequest(id, b)});
    if (!differs) continue;
    const std::uint8_t level = PlannedLevel(b);
    x.push_back({Request::AdjustSet, BuildAdjustSetRequest(id, b, b <= 4 ? 0 : level,
                                                           b <= 4 ? level : 0)});
    x.push_back({Request::AdjustGet, BuildAdjustGetRequest(id, b)});
  }
  return x;
}

// A set that differs from the plan in every part.
void UnlikeThePlan(sim::DisplaySet& s) {
  s.network = sim::DefaultNetwork();
  for (std::uint8_t b = 1; b <= sim::kBoards; ++b) {
    const auto other = static_cast<std::uint8_t>((PlannedLevel(b) + 1) % (b <= 4 ? 4 : 8));
    s.boards[b - 1] = b <= 4 ? sim::BoardLevels{0, other} : sim::BoardLevels{other, 0};
  }
}

NetworkOctets PlannedNetwork(std::uint8_t id) {
  return {10, 1, 0, static_cast<std::uint8_t>(100 + id), 255, 255, 255, 0, 10, 1, 0, 1,
          10, 1, 0, 2, 10, 1, 0, 3};
}

std::string Dotted(const NetworkOctets& o, int at) {
  return Format("%d.%d.%d.%d", o[at], o[at + 1], o[at + 2], o[at + 3]);
}

// A wall that differs from the simulator's defaults and from its other
// variant in every part, so that each apply of it reads, writes and reads
// back everything, and what that apply sends, in its order.
NetworkOctets VariantNetwork(std::uint8_t id, int variant) {
  const auto net = static_cast<std::uint8_t>(20 + variant);
  return {10, net, 0, static_cast<std::uint8_t>(100 + id), 255, 255, 255, 0, 10, net, 0, 1,
          10, net, 0, 2, 10, net, 0, 3};
}
int VariantLevel(int board, int variant) {  // QI boards 1-4 take 1..3, IF boards 1..7
  return board <= 4 ? (board + variant) % 3 + 1 : (board + variant) % 7 + 1;
}
// A wall file of `ids`, each set's network and each board's level given.
std::string WallText(const std::vector<std::uint8_t>& ids, int boards,
                     const std::function<NetworkOctets(std::uint8_t)>& network,
                     const std::function<int(int)>& level) {
  std::string text = "{\"format\": \"corvant-wall/1\", \"sets\": [";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const NetworkOctets n = network(ids[i]);
    text += Format("%s{\"id\": %d, \"network\": {\"ip\": \"%s\", \"mask\": \"%s\", ", i ? ", " : "",
                   ids[i], Dotted(n, 0).c_str(), Dotted(n, 4).c_str());
    text += Format("\"gateway\": \"%s\", \"dns0\": \"%s\", \"dns1\": \"%s\"}, \"boards\": [",
                   Dotted(n, 8).c_str(), Dotted(n, 12).c_str(), Dotted(n, 16).c_str());
    for (int b = 1; b <= boards; ++b)
      text += Format("%s{\"board\": %d, \"%s\": %d}", b > 1 ? ", " : "", b, b <= 4 ? "de" : "eq",
                     level(b));
    text += "]}";
  }
  return text + "]}\n";
}
std::string VariantWall(const std::vector<std::uint8_t>& ids, int boards, int variant) {
  return WallText(
      ids, boards, [variant](std::uint8_t id) { return VariantNetwork(id, variant); },
      [variant](int b) { return VariantLevel(b, variant); });
}
// The plan a first apply finds different in every part (UnlikeThePlan).
std::string PlannedWall(const std::vector<std::uint8_t>& ids, int boards) {
  return WallText(ids, boards, PlannedNetwork,
                  [](int b) { return int{PlannedLevel(static_cast<std::uint8_t>(b))}; });
}
std::vector<Exchange> VariantExchanges(const std::vector<std::uint8_t>& ids, int boards,
                                       int variant) {
  std::vector<Exchange> x;
  for (const std::uint8_t id : ids) {
    x.push_back({Request::NetworkGet, BuildNetworkGetRequest(id)});
    x.push_back({Request::NetworkSet, BuildNetworkSetRequest(id, VariantNetwork(id, variant))});
    x.push_back({Request::NetworkGet, BuildNetworkGetRequest(id)});
    for (std::uint8_t b = 1; b <= boards; ++b) {
      const auto level = static_cast<std::uint8_t>(VariantLevel(b, variant));
      x.push_back({Request::AdjustGet, BuildAdjustGetRequest(id, b)});
      x.push_back({Request::AdjustSet, BuildAdjustSetRequest(id, b, b <= 4 ? 0 : level,
                                                             b <= 4 ? level : 0)});
      x.push_back({Request::AdjustGet, BuildAdjustGetRequest(id, b)});
    }
  }
  return x;
}

const char* Arg(int argc, char** argv, const char* flag) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == flag) return argv[i + 1];
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = HasFlag(argc, argv, "--quick");
  const char* cli = Arg(argc, argv, "--cli");
  if (!cli) {
    std::fprintf(stderr, "usage: bench-scale [--quick] --cli corvant\n");
    return 2;
  }
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("corvant-bench-scale-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string errFile = (dir / "stderr").string();
  int failures = 0;

  Section(Format("4. Scale: the command-line tool over a chain paced at 115200, process start to "
                 "exit; apply reads, writes and reads back the network and %s",
                 quick ? "2 boards per set (quick)" : "all 8 boards of every set"));
  {
    // One set answers, in the middle of the chain; the others are silent.
    const std::vector<std::uint8_t> ids =
        quick ? std::vector<std::uint8_t>{4, 5} : std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9};
    sim::Options options;
    options.sets = sim::MakeChain({5});
    options.baud = 115200;
    sim::Simulator simulator(options);
    std::vector<sim::DisplaySet> chain = options.sets;
    double floor = 0;
    for (const std::uint8_t id : ids) {
      const Frame version = BuildVersionRequest(id);
      floor += FloorMs(chain, Request::Version, version);
      if (!sim::AnswerRequest(chain, version).replies.empty())
        floor += FloorMs(chain, Request::Mac, BuildMacRequest(id));
    }
    std::string idList;
    for (const std::uint8_t id : ids) {
      if (!idList.empty()) idList += ',';
      idList += std::to_string(id);
    }
    if (!simulator.Start()) {
      std::fprintf(stderr, "bench-scale: %s\n", simulator.Error().c_str());
      return 1;
    }
    sim::ScopedComMapping com1(simulator, 1);
    std::vector<double> ms;
    for (int i = 0; i < (quick ? 1 : 3); ++i) {
      const double t = RunToolToEnd(cli, {"--port", "COM1", "scan", "--ids", idList}, errFile).wallMs;
      if (t < 0) break;
      ms.push_back(t);
    }
    if (ms.empty()) {
      ++failures;
    } else {
      const double med = Median(ms);
      Row(Format("corvant scan, %zu IDs, 1 answering (median of %zu)", ids.size(), ms.size()),
          Format("%.1f ms", med), Format("limits + wire %.1f ms", floor),
          Format("%+.2f %%", 100 * (med / floor - 1)), "<= +5 %", Verdict(med <= 1.05 * floor));
    }
  }
  {
    const std::vector<std::uint8_t> ids =
        quick ? std::vector<std::uint8_t>{1, 2} : std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9};
    const int boards = quick ? 2 : 8;
    sim::Options options;
    options.sets = sim::MakeChain(ids);
    for (sim::DisplaySet& set : options.sets) UnlikeThePlan(set);
    options.baud = 115200;
    sim::Simulator simulator(options);
    std::vector<sim::DisplaySet> chain = options.sets;
    // The exchanges of a first apply and of a second, and their floors;
    // and the writes and read-backs alone, which a first apply cannot
    // do without.
    std::vector<Exchange> first, second;
    double firstFloor = 0, secondFloor = 0, writesFloor = 0;
    std::size_t writes = 0;
    for (const std::uint8_t id : ids) {
      for (const Exchange& x : ApplyExchanges(id, PlannedNetwork(id), boards, true)) {
        const double ms = FloorMs(chain, x.request, x.frame);
        firstFloor += ms;
        first.push_back(x);
        if (x.request == Request::NetworkSet || x.request == Request::AdjustSet) {
          writesFloor += 2 * ms;  // the write and its read-back are alike on the wire
          writes += 2;
        }
      }
      for (const Exchange& x : ApplyExchanges(id, PlannedNetwork(id), boards, false)) {
        secondFloor += FloorMs(chain, x.request, x.frame);
        second.push_back(x);
      }
    }
    const std::string wall = (dir / "wall.json").string();
    std::ofstream(wall) << PlannedWall(ids, boards);
    if (!simulator.Start()) {
      std::fprintf(stderr, "bench-scale: %s\n", simulator.Error().c_str());
      return 1;
    }
    sim::ScopedComMapping com1(simulator, 1);
    const auto unlike = [&] {
      for (std::size_t i = 0; i < ids.size(); ++i) simulator.Update(i, UnlikeThePlan);
    };
    std::vector<double> firstMs, secondMs, bareMs, keptMs, reopenedMs;
    bool ok = true;
    for (int round = 0; ok && round < (quick ? 1 : 5); ++round) {
      // The same exchanges as a first apply, in turns with the tool: by the
      // bare loop (what the simulated line itself adds over the wire time),
      // and by the core in this process with the port kept open, and
      // reopened for each exchange as a command does. Each round starts
      // with a different one. The tool's first apply finds every part
      // different, its second none.
      for (int turn = 0; ok && turn < 4; ++turn) {
        const int which = (round + turn) % 4;
        const double t0 = NowSeconds();
        if (which == 0) {
          // Each run's requests are counted: the rows measure what they say.
          unlike();
          simulator.ClearRecord();
          const double once = RunToolToEnd(cli, {"--port", "COM1", "apply", wall}, errFile).wallMs;
          const std::size_t onceSent = simulator.Requests().size();
          simulator.ClearRecord();
          const double again = RunToolToEnd(cli, {"--port", "COM1", "apply", wall}, errFile).wallMs;
          const std::size_t againSent = simulator.Requests().size();
          ok = once >= 0 && again >= 0 && onceSent == first.size() && againSent == second.size();
          if (!ok)
            std::fprintf(stderr, "bench-scale: apply sent %zu and %zu requests, not %zu and %zu\n",
                         onceSent, againSent, first.size(), second.size());
          if (ok) {
            firstMs.push_back(once);
            secondMs.push_back(again);
          }
        } else if (which == 1) {
          BareLine line(simulator.SlavePath());
          ok = line.Ok();
          for (const Exchange& x : first) ok = ok && line.Exchange(x.frame);
          if (ok) bareMs.push_back((NowSeconds() - t0) * 1e3);
        } else {
          const bool reopen = which == 3;
          ok = OpenComPort8N1(1);
          for (const Exchange& x : first)
            ok = ok && (!reopen || OpenComPort8N1(1)) && SendFrame(x.request, x.frame) == rcOk;
          CloseComPort();
          if (ok) (reopen ? reopenedMs : keptMs).push_back((NowSeconds() - t0) * 1e3);
        }
      }
    }
    if (!ok || firstMs.empty()) {
      std::fprintf(stderr, "bench-scale: apply could not be measured\n");
      ++failures;
    } else {
      const double once = Median(firstMs), again = Median(secondMs);
      Row(Format("corvant apply, %zu sets, first: every part differs, %zu exchanges (median of %zu)",
                 ids.size(), first.size(), firstMs.size()),
          Format("%.1f ms", once), Format("wire %.1f ms", firstFloor),
          Format("%+.2f %%", 100 * (once / firstFloor - 1)), "<= +5 %",
          Verdict(once <= 1.05 * firstFloor));
      Row(Format("corvant apply, second: nothing differs, %zu exchanges (median of %zu)",
                 second.size(), secondMs.size()),
          Format("%.1f ms", again), Format("wire %.1f ms", secondFloor),
          Format("%+.2f %%", 100 * (again / secondFloor - 1)), "<= +5 %",
          Verdict(again <= 1.05 * secondFloor));
      Row(Format("  first apply next to its %zu writes and read-backs alone", writes),
          Format("%.1f ms", once), Format("wire %.1f ms", writesFloor),
          Format("%+.2f %%", 100 * (once / writesFloor - 1)), "-", "-");
      const double bare = Median(bareMs);
      auto row = [&](const char* what, double v) {
        Row(what, Format("%.1f ms", v), Format("bare %.1f ms", bare),
            Format("%+.2f %%", 100 * (v / bare - 1)), "-", "-");
      };
      Row("  a first apply's exchanges, bare poll/read loop", Format("%.1f ms", bare),
          Format("wire %.1f ms", firstFloor), Format("%+.2f %%", 100 * (bare / firstFloor - 1)), "-",
          "-");
      row("  the same, core in-process, port kept open", Median(keptMs));
      row("  the same, core in-process, port reopened each", Median(reopenedMs));
      row("  corvant's first apply next to the bare loop", once);
    }
  }
  Section(Format("7. A USB adapter's latency timer: corvant apply of %s, behind a simulated FTDI "
                 "adapter (reply bytes held until 62 wait or the timer runs out), line paced at "
                 "115200, process start to exit",
                 quick ? "2 sets, 2 boards each (quick)" : "9 sets, all 8 boards each"));
  {
    const std::vector<std::uint8_t> ids =
        quick ? std::vector<std::uint8_t>{1, 2} : std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9};
    const int boards = quick ? 2 : 8;
    // The tool applies variant 0, the bare loop sends the exchanges of
    // variant 1: each finds the other's settings and writes every part.
    std::vector<sim::DisplaySet> chain = sim::MakeChain(ids);
    const std::vector<Exchange> all = VariantExchanges(ids, boards, 1);
    double floor = 0;
    for (const Exchange& x : all) floor += FloorMs(chain, x.request, x.frame);
    const std::string wall = (dir / "wall-latency.json").string();
    std::ofstream(wall) << VariantWall(ids, boards, 0);
    // The tool and the bare loop take turns on one simulator per timer;
    // at 16 ms a run takes seconds, so few runs.
    struct Figures {
      double apply = -1, bare = -1;
    };
    const auto measure = [&](std::uint32_t latencyMs) {
      sim::Options options;
      options.sets = sim::MakeChain(ids);
      options.baud = 115200;
      options.adapterLatencyMs = latencyMs;
      sim::Simulator simulator(options);
      Figures f;
      if (!simulator.Start()) return f;
      sim::ScopedComMapping com1(simulator, 1);
      std::vector<double> applyMs, bareMs;
      for (int round = 0; round < (quick ? 1 : 2); ++round) {
        const double t = RunToolToEnd(cli, {"--port", "COM1", "apply", wall}, errFile).wallMs;
        if (t < 0) return f;
        applyMs.push_back(t);
        BareLine line(simulator.SlavePath());
        bool ok = line.Ok();
        const double t0 = NowSeconds();
        for (const Exchange& x : all) ok = ok && line.Exchange(x.frame);
        if (!ok) return f;
        bareMs.push_back((NowSeconds() - t0) * 1e3);
      }
      f.apply = Median(applyMs);
      f.bare = Median(bareMs);
      return f;
    };
    const Figures none = measure(0);
    if (none.apply < 0) {
      std::fprintf(stderr, "bench-scale: apply without an adapter could not be measured\n");
      ++failures;
    } else {
      const double n = static_cast<double>(all.size());
      Row(Format("corvant apply, %zu exchanges, no adapter", all.size()),
          Format("%.1f ms", none.apply), Format("wire %.1f ms", floor),
          Format("%+.2f %%", 100 * (none.apply / floor - 1)), "-", "-");
      Row("  bare poll/read loop, no adapter", Format("%.1f ms", none.bare),
          Format("wire %.1f ms", floor), Format("%+.2f %%", 100 * (none.bare / floor - 1)), "-",
          "-");
      for (const std::uint32_t latency : {1u, 16u}) {
        const Figures f = measure(latency);
        if (f.apply < 0) {
          std::fprintf(stderr, "bench-scale: apply at %u ms could not be measured\n", latency);
          ++failures;
          continue;
        }
        Row(Format("corvant apply, latency timer %u ms", latency), Format("%.1f ms", f.apply),
            Format("no adapter %.1f ms", none.apply),
            Format("%+.2f ms/exchange", (f.apply - none.apply) / n), "-", "-");
        Row(Format("  bare poll/read loop, latency timer %u ms", latency),
            Format("%.1f ms", f.bare), Format("no adapter %.1f ms", none.bare),
            Format("%+.2f ms/exchange", (f.bare - none.bare) / n), "-", "-");
      }
    }
  }

  std::filesystem::remove_all(dir);
  return failures == 0 ? 0 : 1;
}
