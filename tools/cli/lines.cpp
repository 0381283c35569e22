#include "tools/cli/lines.h"
#include "tools/cli/wall_model.h"

#include <algorithm>
#include <map>
#include <sstream>
#include <thread>

#include "platform/comm.h"
#include "commands/texts.h"
#include "tools/cli/progress.h"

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

std::vector<std::string> MapPortNames() {
  std::vector<std::string> names;
  for (const MapLine& port : PortsOfTheMap()) names.push_back(port.name);
  return names;
}

namespace {

constexpr const char* kNoneOpened = "--all-ports: no port of the map opens now";

// What a line said as text, in order: free text, and tables kept whole so
// that their rows can be laid out under the PORT column.
struct Said {
  std::string text;
  std::optional<Table> table;
};

struct Worker {
  LineWork work;
  std::ostringstream out, err;
  std::istringstream in;
  int code = kExitInternal;
  bool completed = false;
  bool notOpened = false;  // the port would not open: nothing was sent
  json doc;
  std::optional<Wall> wall;  // a site snapshot's line, read completely
  std::vector<Said> said;

  // Free text written so far becomes a piece of what the line said.
  void KeepText() {
    if (out.str().empty()) return;
    said.push_back({out.str(), std::nullopt});
    out.str("");
  }
  // A port of --all-ports that would not open: listed, deciding nothing.
  bool Skipped() const { return work.mayNotOpen && notOpened && code != kExitInterrupted; }
  // A scanned line where nothing answered and nothing failed.
  bool NothingAnswered() const {
    return code == kExitTimeout && doc.value("answering", 0) == 0 && doc.value("failing", 0) == 0;
  }
};

using Workers = std::vector<std::unique_ptr<Worker>>;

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
json MacsOnSeveralPorts(const Workers& workers) {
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
  if (StopRequested()) {
    console.err << "corvant: " << StoppedBy() << "; nothing was sent\n";
    return kExitInterrupted;
  }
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
int LinesExit(const std::string& command, const Workers& workers) {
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

// One line's run, on its own thread: its own console, port and document;
// its tables are kept whole for the layout by port.
void RunLine(Worker& worker, const Console& console, const GlobalOptions& options,
             const std::string& command, const Chosen& chosen, ProgressRow* row) {
  Console own{worker.out, worker.err, worker.in, false, false, console.pump};
  GlobalOptions o = options;
  o.port = worker.work.port;
  RunContext ctx(own, o);
  ctx.progress = row;
  ctx.tableSink = [&worker](const Table& table) {
    worker.KeepText();
    worker.said.push_back({"", table});
  };
  ctx.doc["command"] = command;
  if (worker.work.wall) ctx.lineWall = &*worker.work.wall;
  ctx.lineOfSite = chosen.site == SiteUse::Writes;
  worker.code = chosen.run(ctx);
  if (StopRequested() && !ctx.completed) worker.code = kExitInterrupted;
  if (ctx.RefusedAfterOpen() && worker.code != kExitInterrupted) {
    // Refused by its server at the first exchange: said and counted as a
    // port that did not open, as when the refusal came at the open.
    worker.code = kExitPort;
    ctx.portNotOpened = true;
    if (worker.work.mayNotOpen) {
      worker.said.clear();
      worker.out.str("");
      worker.err.str("");
      const nlohmann::ordered_json port = ctx.doc.value("port", nlohmann::ordered_json());
      const nlohmann::ordered_json device = ctx.doc.value("device", nlohmann::ordered_json());
      ctx.doc = {{"command", command}, {"port", port}};
      if (!device.is_null()) ctx.doc["device"] = device;
    }
    if (ctx.doc.value("error", std::string()) != ctx.RefusalMessage())
      ctx.Fail(kExitPort, ctx.RefusalMessage());
    if (row) row->Finish("not opened");
  }
  worker.completed = ctx.completed;
  worker.notOpened = ctx.portNotOpened;
  worker.doc = ctx.doc;
  worker.wall = std::move(ctx.wallTaken);
  worker.KeepText();
  if (row && !worker.notOpened) row->Finish(worker.code == kExitOk ? "done" : ExitName(worker.code));
}

// Every line at once, with live progress, a row per line, on the terminal
// the lines share; the board is erased before any output.
void RunAll(Console& console, GlobalOptions& options, const std::string& command,
            const Chosen& chosen, Workers& workers) {
  std::unique_ptr<ProgressBoard> board;
  if (ShowsProgress(console, options)) {
    std::vector<std::string> ports;
    for (const auto& w : workers) ports.push_back(w->work.port);
    board = std::make_unique<ProgressBoard>(console.err, PaddedPorts(ports));
    if (options.log)
      options.log->SetSay([&board](const std::string& m) { board->Say("corvant: " + m + "\n"); });
  }
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < workers.size(); ++i)
    threads.emplace_back([&, i] {
      RunLine(*workers[i], console, options, command, chosen, board ? &board->Row(i) : nullptr);
    });
  for (std::thread& t : threads) t.join();
  if (board && options.log) options.log->SetSay(nullptr);
}

// A snapshot of several lines is one site file, written only when every
// line was read completely. What became of it, for the output: its file
// and line count, or an error.
json WriteSiteSnapshot(const std::string& file, Workers& workers, int* code) {
  Site s;
  std::string problem;
  for (const auto& w : workers) {
    if (w->Skipped()) continue;  // not a line of the site: said with its rows
    w->said.clear();  // a line's output here is its wall's, which goes to the file
    if (w->code != kExitOk || !w->wall) {
      problem += (problem.empty() ? "" : "; ") + w->work.port +
                 (w->code == kExitInterrupted ? " was stopped" : " could not be read completely");
      continue;
    }
    s.taken = w->wall->taken;
    s.lines.push_back({w->work.port, w->wall->sets});
  }
  if (problem.empty()) {
    std::string why;
    if (WriteFileAtomically(file, SiteText(s), &why))
      return {{"file", file}, {"lines", s.lines.size()}};
    problem = why;
    if (ExitRank(kExitFile) > ExitRank(*code)) *code = kExitFile;
  }
  return {{"error", problem + "; " + file + " not written"}};
}

// What the lines found, gathered into one document.
struct Gathered {
  const std::string& command;
  const Workers& workers;
  json macs, site;
  bool noneOpened;
  int code;
};

void SayJson(Console& console, const GlobalOptions& options, const Gathered& g) {
  json doc = {{"command", g.command}};
  json each = json::array();
  for (const auto& w : g.workers) {
    json j = {{"port", w->work.port}};
    for (const auto& [key, value] : w->doc.items())
      if (key != "command" && key != "port") j[key] = value;
    if (w->notOpened) j["opened"] = false;
    j["exit"] = w->code;
    j["exitName"] = ExitName(w->code);
    each.push_back(j);
  }
  doc["lines"] = each;
  if (g.noneOpened) doc["error"] = kNoneOpened;
  if (g.command == "scan") doc["macOnSeveralPorts"] = g.macs;
  if (!g.site.is_null()) doc["site"] = g.site;
  if (options.log && !options.log->Problem().empty()) doc["logError"] = options.log->Problem();
  doc["exit"] = g.code;
  doc["exitName"] = ExitName(g.code);
  console.out << doc.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
}

// Each line's text under its port: a table's header once, above the rows
// of every line that says the same table.
class ByPort {
 public:
  ByPort(std::ostream& out, const Workers& workers) : out_(out) {
    for (const auto& w : workers) width_ = std::max(width_, w->work.port.size());
  }
  void Line(const std::string& port, const std::string& text) {
    out_ << Pad(port) << text << "\n";
  }
  void Say(const std::string& port, const Said& said) {
    if (!said.table) {
      for (const std::string& line : TextLines(said.text)) Line(port, line);
      return;
    }
    if (said.table->header != header_) Line("PORT", said.table->header);
    header_ = said.table->header;
    for (const std::string& row : said.table->rows) Line(port, row);
  }

 private:
  std::string Pad(const std::string& text) const {
    return text + std::string(width_ + 2 - std::min(width_ + 2, text.size()), ' ');
  }
  std::ostream& out_;
  std::size_t width_ = 4;
  std::string header_;
};

void SayText(Console& console, const Gathered& g) {
  ByPort by(console.out, g.workers);
  for (const auto& w : g.workers) {
    const std::string& port = w->work.port;
    if (w->notOpened && w->work.mayNotOpen) {
      by.Line(port, w->doc.value("error", std::string()));
      continue;
    }
    for (const Said& said : w->said) by.Say(port, said);
    if (g.command == "scan" && w->doc.value("answering", 0) == 0 && w->code != kExitInterrupted)
      by.Line(port, "nothing answers on this line");
  }
  for (const json& m : g.macs) {
    std::string where;
    for (const json& p : m["seenOn"])
      where += (where.empty() ? "" : " and ") + p["port"].get<std::string>() + " ID " +
               std::to_string(p["id"].get<int>());
    console.out << "MAC " << m["mac"].get<std::string>() << " answers on " << where
                << ": a looped cable or a mislabelled adapter?\n";
  }
  if (g.site.contains("file"))
    console.out << "Wrote " << g.site["file"].get<std::string>() << ": " << g.workers.size()
                << " lines.\n";
}

// Each line's own errors, under its port; then what concerns the run.
void SayErrors(Console& console, const GlobalOptions& options, const Gathered& g) {
  for (const auto& w : g.workers) {
    if (w->notOpened && w->work.mayNotOpen && !options.json) continue;  // said with the rows
    for (const std::string& line : TextLines(w->err.str()))
      console.err << w->work.port << ": " << line << "\n";
  }
  if (g.noneOpened) console.err << "corvant: " << kNoneOpened << "\n";
  if (g.site.contains("error"))
    console.err << "corvant: " << g.site["error"].get<std::string>() << "\n";
}

}  // namespace

int RunOnLines(Console& console, const GlobalOptions& given, const std::string& command,
               const Chosen& chosen, const std::vector<LineWork>& lines) {
  GlobalOptions options = given;
  if (const int c = AskOnceForAllLines(console, command, lines, &options); c != kExitOk) return c;
  // Found now, not after every line was read.
  if (chosen.site == SiteUse::Writes && chosen.file)
    if (const std::string why = OutputIsTheLog(options.log, *chosen.file); !why.empty()) {
      console.err << "corvant: " << why << "\n";
      return kExitFile;
    }
  Workers workers;
  for (const LineWork& l : lines) {
    workers.push_back(std::make_unique<Worker>());
    workers.back()->work = l;
  }
  RunAll(console, options, command, chosen, workers);
  Gathered g{command, workers, json::array(), json(), false, LinesExit(command, workers)};
  g.noneOpened =
      std::all_of(workers.begin(), workers.end(), [](const auto& w) { return w->Skipped(); });
  if (chosen.site == SiteUse::Writes && chosen.file)
    g.site = WriteSiteSnapshot(*chosen.file, workers, &g.code);
  if (command == "scan") g.macs = MacsOnSeveralPorts(workers);
  if (options.json)
    SayJson(console, options, g);
  else
    SayText(console, g);
  SayErrors(console, options, g);
  console.out.flush();
  return g.code;
}

}  // namespace corvant::cli
