#include "tools/cli/lines.h"

#include <algorithm>
#include <map>
#include <sstream>
#include <thread>

#include "platform/comm.h"
#include "platform/device_map.h"
#include "serial/port_list.h"
#include "commands/texts.h"
#include "tools/cli/progress.h"
#include "tools/cli/session_log.h"
#include "tools/cli/wall_file.h"

namespace corvant::cli {

using json = nlohmann::ordered_json;

int ExitRank(int code) {
  static const int kOrder[] = {kExitOk,       kExitMismatch, kExitTimeout,  kExitNak,
                               kExitCheckError, kExitReadError, kExitPort,   kExitFile,
                               kExitDeclined, kExitUsage,    kExitInternal, kExitInterrupted};
  for (std::size_t i = 0; i < std::size(kOrder); ++i)
    if (kOrder[i] == code) return static_cast<int>(i);
  return static_cast<int>(std::size(kOrder));
}

std::vector<std::string> PortsOfTheMap() {
  std::vector<std::string> ports;
  for (const PortItem& item : PortListFromMap(ReadDeviceMap()).items) ports.push_back(item.name);
  return ports;
}

namespace {

constexpr const char* kNoneOpened = "--all-ports: no port of the map opens now";

struct Worker {
  LineWork work;
  std::ostringstream out, err;
  std::istringstream in;
  int code = kExitInternal;
  bool completed = false;
  bool notOpened = false;  // the port would not open: nothing was sent
  json doc;
  std::optional<Wall> wall;  // a site snapshot's line, read completely

  // A port of --all-ports that would not open: listed, deciding nothing.
  bool Skipped() const { return work.mayNotOpen && notOpened && code != kExitInterrupted; }
  // A scanned line where nothing answered and nothing failed.
  bool NothingAnswered() const {
    return code == kExitTimeout && doc.value("answering", 0) == 0 && doc.value("failing", 0) == 0;
  }
};

std::vector<std::string> TextLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Port names padded to one width, as the PORT column has them.
std::vector<std::string> PaddedPorts(std::vector<std::string> ports) {
  std::size_t width = 4;
  for (const std::string& p : ports) width = std::max(width, p.size());
  for (std::string& p : ports) p.resize(width, ' ');
  return ports;
}

// A MAC that answers on two lines: a looped cable or a mislabelled adapter.
json MacsOnSeveralPorts(const std::vector<std::unique_ptr<Worker>>& workers) {
  std::map<std::string, std::vector<std::pair<std::string, int>>> seen;
  for (const auto& w : workers)
    if (w->doc.contains("sets"))
      for (const json& s : w->doc["sets"])
        if (s.contains("mac")) seen[s["mac"]].push_back({w->work.port, s["id"].get<int>()});
  json out = json::array();
  for (const auto& [mac, where] : seen) {
    bool severalPorts = false;
    for (const auto& [port, id] : where) severalPorts |= port != where.front().first;
    if (!severalPorts) continue;
    json places = json::array();
    for (const auto& [port, id] : where) places.push_back({{"port", port}, {"id", id}});
    out.push_back({{"mac", mac}, {"seenOn", places}});
  }
  return out;
}

// A command that asks before it acts (default-ip, factory-mode) asks once
// for every line, on the terminal, before any line starts: the lines' own
// workers have no terminal to ask on.
int AskOnceForAllLines(Console& console, const std::string& command,
                       const std::vector<LineWork>& lines, GlobalOptions* options) {
  if (options->yes || !console.inIsTerminal) return kExitOk;
  if (command != "default-ip" && command != "factory-mode") return kExitOk;
  std::string ports;
  for (const LineWork& l : lines) ports += (ports.empty() ? "" : ", ") + l.port;
  console.err << command << " on ID " << options->id << " of " << lines.size()
              << " lines: " << ports << "\n"
              << kAreYouSure << " [y/N] " << std::flush;
  std::string answer;
  const bool yes = std::getline(console.in, answer) &&
                   (answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes" ||
                    answer == "YES");
  if (StopRequested()) return kExitInterrupted;
  if (!yes) {
    console.err << "corvant: not confirmed. Nothing was sent.\n";
    return kExitDeclined;
  }
  options->yes = true;
  return kExitOk;
}

// The run's exit status: the worst of the lines (ExitRank). A port of
// --all-ports that would not open decides nothing, unless none opened; a
// scan of every port is a census, where a line with nothing on it is a
// finding as long as some set answered somewhere.
int LinesExit(const std::string& command, const std::vector<std::unique_ptr<Worker>>& workers) {
  const bool census =
      command == "scan" &&
      std::any_of(workers.begin(), workers.end(), [](const auto& w) { return w->work.mayNotOpen; });
  int answering = 0;
  for (const auto& w : workers) answering += w->doc.value("answering", 0);
  int code = kExitOk;
  bool anyOpened = false;
  for (const auto& w : workers) {
    if (w->Skipped()) continue;
    anyOpened = true;
    const int line = census && answering > 0 && w->NothingAnswered() ? kExitOk : w->code;
    if (ExitRank(line) > ExitRank(code)) code = line;
  }
  return anyOpened ? code : kExitPort;
}

}  // namespace

int RunOnLines(Console& console, const GlobalOptions& given, const std::string& command,
               const Chosen& chosen, const std::vector<LineWork>& lines) {
  GlobalOptions options = given;
  if (const int c = AskOnceForAllLines(console, command, lines, &options); c != kExitOk) return c;
  std::vector<std::unique_ptr<Worker>> workers;
  for (const LineWork& l : lines) {
    workers.push_back(std::make_unique<Worker>());
    workers.back()->work = l;
  }
  {
    // Live progress, a row per line, on the terminal the lines share; each
    // line's own output goes to its own streams, put together at the end.
    std::unique_ptr<ProgressBoard> board;
    if (ShowsProgress(console, options)) {
      std::vector<std::string> ports;
      for (const LineWork& l : lines) ports.push_back(l.port);
      board = std::make_unique<ProgressBoard>(console.err, PaddedPorts(ports));
      if (options.log)
        options.log->SetSay([&board](const std::string& m) { board->Say("corvant: " + m + "\n"); });
    }
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < workers.size(); ++i)
      threads.emplace_back([&, worker = workers[i].get(), i] {
        Console own{worker->out, worker->err, worker->in, false, false, console.pump};
        GlobalOptions o = options;
        o.port = worker->work.port;
        RunContext ctx(own, o);
        if (board) ctx.progress = &board->Row(i);
        ctx.doc["command"] = command;
        if (worker->work.wall) ctx.lineWall = &*worker->work.wall;
        ctx.lineOfSite = chosen.site == SiteUse::Writes;
        worker->code = chosen.run(ctx);
        if (StopRequested() && !ctx.completed) worker->code = kExitInterrupted;
        worker->completed = ctx.completed;
        worker->notOpened = ctx.portNotOpened;
        worker->doc = ctx.doc;
        worker->wall = std::move(ctx.wallTaken);
        if (ctx.progress && !worker->notOpened)
          ctx.progress->Finish(worker->code == kExitOk ? "done" : ExitName(worker->code));
      });
    for (std::thread& t : threads) t.join();
    if (board && options.log) options.log->SetSay(nullptr);
  }  // the board is erased here, before the output

  int code = LinesExit(command, workers);
  const bool noneOpened = std::all_of(workers.begin(), workers.end(),
                                      [](const auto& w) { return w->Skipped(); });

  std::size_t width = 4;
  for (const auto& w : workers) width = std::max(width, w->work.port.size());
  const auto pad = [&](const std::string& text) {
    return text + std::string(width + 2 - std::min(width + 2, text.size()), ' ');
  };

  // A snapshot of several lines is one site file, written only when every
  // line was read completely.
  json site;
  if (chosen.site == SiteUse::Writes && chosen.file) {
    Site s;
    std::string problem;
    for (const auto& w : workers) {
      if (w->Skipped()) continue;  // not a line of the site: said with its rows
      w->out.str("");  // a line's output here is its wall's, which goes to the file
      if (w->code != kExitOk || !w->wall) {
        problem += (problem.empty() ? "" : "; ") + w->work.port +
                   (w->code == kExitInterrupted ? " was stopped"
                                                : " could not be read completely");
        continue;
      }
      s.taken = w->wall->taken;
      s.lines.push_back({w->work.port, w->wall->sets});
    }
    if (problem.empty()) {
      std::string why;
      if (WriteFileAtomically(*chosen.file, SiteText(s), &why)) {
        site = {{"file", *chosen.file}, {"lines", s.lines.size()}};
      } else {
        problem = why;
        if (ExitRank(kExitFile) > ExitRank(code)) code = kExitFile;
      }
    }
    if (!problem.empty()) site = {{"error", problem + "; " + *chosen.file + " not written"}};
  }

  const json macs = command == "scan" ? MacsOnSeveralPorts(workers) : json::array();
  if (options.json) {
    json doc = {{"command", command}};
    json each = json::array();
    for (const auto& w : workers) {
      json j = {{"port", w->work.port}};
      for (const auto& [key, value] : w->doc.items())
        if (key != "command" && key != "port") j[key] = value;
      if (w->notOpened) j["opened"] = false;
      j["exit"] = w->code;
      j["exitName"] = ExitName(w->code);
      each.push_back(j);
    }
    doc["lines"] = each;
    if (noneOpened) doc["error"] = kNoneOpened;
    if (command == "scan") doc["macOnSeveralPorts"] = macs;
    if (!site.is_null()) doc["site"] = site;
    if (options.log && !options.log->Problem().empty()) doc["logError"] = options.log->Problem();
    doc["exit"] = code;
    doc["exitName"] = ExitName(code);
    console.out << doc.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
  } else {
    std::string header;  // a grid's header, said once for all lines
    for (const auto& w : workers) {
      if (w->notOpened && w->work.mayNotOpen) {
        console.out << pad(w->work.port) << w->doc.value("error", std::string()) << "\n";
        continue;
      }
      for (const std::string& line : TextLines(w->out.str())) {
        if (line.rfind("ID  ", 0) == 0) {
          if (line != header) console.out << pad("PORT") << line << "\n";
          header = line;
          continue;
        }
        console.out << pad(w->work.port) << line << "\n";
      }
      if (command == "scan" && w->doc.value("answering", 0) == 0 && w->code != kExitInterrupted)
        console.out << pad(w->work.port) << "nothing answers on this line\n";
    }
    for (const json& m : macs) {
      std::string where;
      for (const json& p : m["seenOn"])
        where += (where.empty() ? "" : " and ") + p["port"].get<std::string>() + " ID " +
                 std::to_string(p["id"].get<int>());
      console.out << "MAC " << m["mac"].get<std::string>() << " answers on " << where
                  << ": a looped cable or a mislabelled adapter?\n";
    }
    if (site.contains("file"))
      console.out << "Wrote " << site["file"].get<std::string>() << ": " << workers.size()
                  << " lines.\n";
  }
  for (const auto& w : workers) {
    if (w->notOpened && w->work.mayNotOpen && !options.json) continue;  // said with the rows
    for (const std::string& line : TextLines(w->err.str()))
      console.err << w->work.port << ": " << line << "\n";
  }
  if (noneOpened) console.err << "corvant: " << kNoneOpened << "\n";
  if (site.contains("error")) console.err << "corvant: " << site["error"].get<std::string>() << "\n";
  console.out.flush();
  return code;
}

}  // namespace corvant::cli
