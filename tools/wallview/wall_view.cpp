#include "tools/wallview/wall_view.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/os.h"
#include "wall/address.h"
#include "wall/chain.h"
#include "wall/jobs.h"
#include "wall/line_session.h"
#include "wall/outcome.h"
#include "wall/parts_seen.h"
#include "wall/port_binding.h"
#include "wall/port_name.h"
#include "wall/report.h"
#include "wall/stop.h"
#include "wall/text.h"
#include "wall/wall_file.h"

namespace corvant::wallview {

using json = nlohmann::ordered_json;
using namespace corvant::wall;

namespace {

// The session log shown on the page is its last part: enough for the day's
// work, bounded for the browser.
constexpr std::size_t kLogTailBytes = 1 << 20;

}  // namespace

// One line of the wall: a port of the map or one added by URL.
struct Line {
  std::string port;    // as listed: the map's name, or the URL as added
  std::string device;  // the map's device; empty for an added URL
  bool added = false;
  std::string job;  // the job running; empty when idle
  std::string since;
  std::thread worker;
  json census;   // the last census document
  json reading;  // the last snapshot document
  std::optional<Wall> wallRead;
  std::optional<Wall> plan;  // the last file compared or applied
  std::string planName;
};

struct WallView::State {
  State(serve::Server& s, Settings st) : server(s), settings(std::move(st)) {}

  serve::Server& server;
  Settings settings;
  std::mutex mutex;  // guards `lines`, `added` and every Line's fields
  std::map<std::string, std::unique_ptr<Line>> lines;  // by port identity
  std::vector<std::string> added;                      // keys of added lines, in order
  bool closing = false;  // the view is going: no job starts

  // Every line now: the map's ports, then the added ones; `problem` says
  // why the map could not be read whole. Under the lock.
  std::vector<Line*> Lines(std::string* problem = nullptr) {
    std::vector<Line*> out;
    for (const MapLine& port : PortsOfTheMap(problem)) {
      auto& line = lines[port.key];
      if (!line) line = std::make_unique<Line>();
      line->port = port.name;
      line->device = port.device;
      line->added = false;
      out.push_back(line.get());
    }
    for (const std::string& key : added)
      if (std::find(out.begin(), out.end(), lines[key].get()) == out.end())
        out.push_back(lines[key].get());
    return out;
  }

  // The line `text` names, however it is spelled; nullptr when no line is
  // that port. Under the lock.
  Line* Find(const std::string& text) {
    const auto name = ResolvedPort(text, nullptr);
    if (!name) return nullptr;
    for (Line* line : Lines()) {
      const auto mine = ResolvedPort(line->port, nullptr);
      if (mine && mine->key == name->key) return line;
    }
    return nullptr;
  }

  json LineJson(const Line& line) const {
    json j = {{"port", line.port}};
    if (!line.device.empty()) j["device"] = line.device;
    j["source"] = line.added ? "added" : "map";
    j["busy"] = line.job.empty() ? json(nullptr) : json{{"job", line.job}, {"since", line.since}};
    j["census"] = line.census;
    j["reading"] = line.reading;
    j["plan"] = line.planName.empty() ? json(nullptr) : json(line.planName);
    return j;
  }
};

namespace {

using StatePtr = std::shared_ptr<WallView::State>;

// What a job does on its line's open session; it fills the document and
// returns the outcome.
struct JobContext {
  StatePtr state;
  std::string port;  // as listed
  std::string job;
  Session* session = nullptr;
  json doc;
  // The server's refusal of the line after the open, before any set
  // answered: the port did not open after all. Kept by the session.
  CommFailure refused;
  std::string described;  // the port as messages describe it

  std::string RefusalMessage() const {
    return refused.kind == OpenFailure::None ? "" : OpenFailureMessage(described, refused);
  }

  void PublishSet(std::size_t index, std::size_t total, std::uint8_t id) {
    state->server.PublishDocument("set", json{{"port", port},
                                              {"job", job},
                                              {"id", id},
                                              {"index", index + 1},
                                              {"total", total},
                                              {"state", "started"}});
  }
  void PublishSetDone(const SetSummary& s) {
    state->server.PublishDocument(
        "set", json{{"port", port}, {"job", job}, {"id", s.id}, {"state", "done"}, {"summary", SummaryJson(s)}});
  }
};

using JobBody = std::function<JobOutcome(JobContext&)>;

// The CLI's document of a job: the outcome's words where it failed.
int Finish(JobContext& c, const JobOutcome& o) {
  if (!o.message.empty()) c.doc[o.code == kExitOk ? "summary" : "error"] = o.message;
  return o.code;
}

// Binds and opens the line, runs the job, and says how it ended.
int RunOnLine(JobContext& c, const JobBody& body, const std::function<void(JobContext&)>& notOpened) {
  std::string why;
  bool noPort = false;
  const auto binding = PortBinding::Bind(c.port, &why, &noPort);
  if (!binding) {
    c.doc["error"] = why;
    return noPort ? kExitPort : kExitUsage;
  }
  c.doc["port"] = binding->Name();
  if (!binding->Device().empty()) c.doc["device"] = binding->Device();
  // A line that checks nothing says so in every answer, as the tool says
  // it on every run.
  if (const std::string warning = binding->Warning(); !warning.empty()) c.doc["warning"] = warning;
  c.described = binding->Describe();
  SessionOptions options;
  options.log = c.state->settings.log;
  options.refusal = &c.refused;
  Session session(SessionIo{}, *binding, options);
  // Every exchange goes out as an event once its step has ended.
  session.WatchSteps([&c](const Step& step, const Target& t) {
    for (std::size_t i = 0; i < step.exchanges.size(); ++i) {
      const Exchange& x = step.exchanges[i];
      json e = {{"port", c.port},
                {"job", c.job},
                {"id", t.id},
                {"command", CommandName(step.command)},
                {"clock", x.clock},
                {"tx", x.tx},
                {"rx", x.rx},
                {"latencyMs", x.latencyMs}};
      if (step.command == Command::GetAdjust || step.command == Command::SetAdjust) e["board"] = t.board;
      e["result"] = i + 1 < step.exchanges.size() ? "retried" : step.Ok() ? "ok" : step.FailureName();
      c.state->server.PublishDocument("exchange", e);
    }
  });
  if (!session.Open()) {
    c.doc["error"] = StopRequested() ? binding->Describe() + " not opened: " + StoppedBy()
                                     : OpenFailureMessage(binding->Describe(), session.OpenError());
    if (notOpened) notOpened(c);
    return StopRequested() ? kExitInterrupted : kExitPort;
  }
  c.session = &session;
  const JobOutcome outcome = body(c);
  c.session = nullptr;
  return Finish(c, outcome);
}

void Answer(serve::Responder& answer, int status, json doc) {
  answer.Send(serve::Response::Document(status, doc));
}

// A request's refusal in the document's shape: the error and the code the
// tool would exit with.
serve::Response Refusal(int status, int code, const std::string& message, json extra = json::object()) {
  json doc = extra;
  doc["error"] = message;
  doc["exit"] = code;
  doc["exitName"] = ExitName(code);
  return serve::Response::Document(status, doc);
}

// Starts `job` on the line the request names, unless the line is busy, and
// answers with its document when it ends.
void StartJob(const StatePtr& state, const std::string& portText, const std::string& job,
              json head, JobBody body, std::function<void(JobContext&)> notOpened,
              std::function<void(Line&, const JobContext&, int)> keep, serve::Responder answer) {
  std::unique_lock<std::mutex> lock(state->mutex);
  Line* line = state->Find(portText);
  if (!line) {
    lock.unlock();
    answer.Send(Refusal(404, kExitUsage, "no line is " + ShownText(portText) +
                                             ": not a port of the map, nor one added here"));
    return;
  }
  if (!line->job.empty()) {
    // "busy" names the job that holds the line, as the line's own "busy" does.
    const std::string busy = line->port + " is busy with " + line->job + " (since " + line->since + ")";
    json holder = {{"busy", {{"job", line->job}, {"since", line->since}}}};
    lock.unlock();
    answer.Send(Refusal(409, kExitPort, busy, std::move(holder)));
    return;
  }
  if (StopRequested() || state->closing) {
    lock.unlock();
    answer.Send(Refusal(503, kExitInterrupted,
                        (StopRequested() ? StoppedBy() : "the wall view is closing") +
                            "; no job starts"));
    return;
  }
  if (line->worker.joinable()) line->worker.join();  // the last job's thread, done
  line->job = job;
  line->since = LocalTimeText();
  const std::string port = line->port;
  state->server.PublishDocument("line", json{{"port", port}, {"job", job}, {"state", "busy"}});
  line->worker = std::thread([state, line, port, job, head = std::move(head), body = std::move(body),
                              notOpened = std::move(notOpened), keep = std::move(keep),
                              answer = std::move(answer)]() mutable {
    JobContext c{state, port, job, nullptr, head, {}, {}};
    const int code = RunOnLine(c, body, notOpened);
    if (state->settings.log && !state->settings.log->Problem().empty())
      c.doc["logError"] = state->settings.log->Problem();
    c.doc["exit"] = code;
    c.doc["exitName"] = ExitName(code);
    {
      const std::lock_guard<std::mutex> hold(state->mutex);
      if (keep) keep(*line, c, code);
      line->job.clear();
    }
    state->server.PublishDocument("outcome", json{{"port", port}, {"job", job}, {"document", c.doc}});
    state->server.PublishDocument("line", json{{"port", port}, {"state", "idle"}});
    Answer(answer, 200, c.doc);
  });
}

// The --ids a census or a snapshot takes, from the request's query.
std::optional<std::vector<std::uint8_t>> IdsOf(const serve::Request& r, std::string* why) {
  return ParseIdList(r.Query("ids").value_or("1-9"), why);
}

// The wall file a request carries; `name` is what messages call it.
std::optional<Wall> WallOf(const serve::Request& r, std::string* name, serve::Response* refusal) {
  *name = r.Query("file").value_or("the uploaded file");
  std::string why;
  auto wall = ParseWall(r.body, &why);
  if (!wall) *refusal = Refusal(400, kExitUsage, *name + ": " + why);
  return wall;
}

std::vector<SetSummary> SummaryLoop(JobContext& c, const Wall& wall, const SetLoop& loop,
                                    const SetVisit& visit, bool* stopped) {
  return EachSet(
      wall, loop,
      [&](const SetRecord& want, SetSummary& s) {
        const bool ends = visit(want, s);
        c.PublishSetDone(s);
        return ends;
      },
      [&](std::size_t i, std::size_t n, std::uint8_t id) { c.PublishSet(i, n, id); }, stopped);
}

json SummariesJson(const std::vector<SetSummary>& sets) {
  json j = json::array();
  for (const SetSummary& s : sets) j.push_back(SummaryJson(s));
  return j;
}

void AddRoutes(const StatePtr& state) {
  serve::Server& server = state->server;

  server.Route("GET", "/api/lines", [state](const serve::Request&) {
    const std::lock_guard<std::mutex> lock(state->mutex);
    json lines = json::array();
    std::string problem;
    for (const Line* line : state->Lines(&problem)) lines.push_back(state->LineJson(*line));
    json doc = {{"lines", lines}};
    if (!problem.empty()) doc["mapProblem"] = problem;
    return serve::Response::Document(200, doc);
  });

  // A port reached by URL (or a device path) joins the page's lines.
  server.Route("POST", "/api/lines", [state](const serve::Request& r) {
    json body = json::parse(r.body, nullptr, false);
    if (!body.is_object() || !body.contains("port") || !body["port"].is_string())
      return Refusal(400, kExitUsage, "give the port as {\"port\": \"rfc2217://HOST:PORT\"}");
    const std::string text = body["port"].get<std::string>();
    std::string why;
    const auto name = ResolvedPort(text, &why);
    if (!name) return Refusal(400, kExitUsage, why);
    const auto binding = PortBinding::Bind(text, &why);
    if (!binding) return Refusal(400, kExitUsage, why);
    const std::lock_guard<std::mutex> lock(state->mutex);
    if (Line* line = state->Find(text)) return serve::Response::Document(200, state->LineJson(*line));
    auto& line = state->lines[name->key];
    if (!line) line = std::make_unique<Line>();
    line->port = name->shown;
    line->added = true;
    state->added.push_back(name->key);
    state->server.PublishDocument("line", json{{"port", line->port}, {"state", "added"}});
    return serve::Response::Document(201, state->LineJson(*line));
  });

  server.RouteAsync("POST", "/api/lines/{port}/census", [state](serve::Request r, serve::Responder answer) {
    std::string why;
    const auto ids = IdsOf(r, &why);
    if (!ids) return answer.Send(Refusal(400, kExitUsage, "ids: " + why));
    StartJob(
        state, r.params.at("port"), "scan", json{{"command", "scan"}},
        [ids = *ids](JobContext& c) {
          Verdict verdict;
          const Census census = TakeCensus(*c.session, ids, verdict,
                                           [&](std::size_t i, std::size_t n, std::uint8_t id) {
                                             c.PublishSet(i, n, id);
                                           });
          AddCensusJson(c.doc, census);
          return CensusOutcome(census, verdict, c.RefusalMessage());
        },
        nullptr, [](Line& line, const JobContext& c, int) { line.census = c.doc; }, std::move(answer));
  });

  server.RouteAsync("POST", "/api/lines/{port}/snapshot", [state](serve::Request r, serve::Responder answer) {
    std::string why;
    const auto ids = IdsOf(r, &why);
    if (!ids) return answer.Send(Refusal(400, kExitUsage, "ids: " + why));
    auto taken = std::make_shared<std::optional<Wall>>();
    StartJob(
        state, r.params.at("port"), "snapshot", json{{"command", "snapshot"}},
        [ids = *ids, taken](JobContext& c) {
          const Reading reading = ReadWall(*c.session, ids, [&](std::size_t i, std::size_t n, std::uint8_t id) {
            c.PublishSet(i, n, id);
          });
          c.doc["silent"] = json(reading.silent);
          c.doc["failures"] = reading.failures;
          const JobOutcome o = ReadingOutcome(reading, "no wall file is offered");
          if (o.code != kExitOk) return o;
          json idsRead = json::array();
          for (const SetRecord& s : reading.wall.sets) idsRead.push_back(s.id);
          c.doc["ids"] = idsRead;
          const std::string file = WallText(reading.wall);
          c.doc["wall"] = json::parse(file);
          c.doc["wallFile"] = file;
          *taken = reading.wall;
          return o;
        },
        nullptr,
        [taken](Line& line, const JobContext& c, int code) {
          line.reading = c.doc;
          if (code == kExitOk) line.wallRead = *taken;
        },
        std::move(answer));
  });

  server.RouteAsync("POST", "/api/lines/{port}/diff", [state](serve::Request r, serve::Responder answer) {
    std::string file;
    serve::Response refusal;
    const auto wall = WallOf(r, &file, &refusal);
    if (!wall) return answer.Send(refusal);
    const bool ignoreMac = r.Query("ignoreMac").value_or("") == "true";
    StartJob(
        state, r.params.at("port"), "diff", json{{"command", "diff"}},
        [wall = *wall, file, ignoreMac](JobContext& c) {
          const PartsSeen seen(*c.session);
          Verdict verdict;
          bool stopped = false;
          const auto summaries = SummaryLoop(
              c, wall, {"diff", "not compared", false},
              [&](const SetRecord& want, SetSummary& s) { return CompareSet(*c.session, want, s, verdict); },
              &stopped);
          c.doc["file"] = file;
          c.doc["sets"] = SummariesJson(summaries);
          AddPartsSeen(c.doc["sets"], wall, seen, false);
          if (!ignoreMac) MarkRefused(c.doc["sets"], wall);
          return DiffOutcome(file, summaries, verdict);
        },
        [wall = *wall, file](JobContext& c) {
          c.doc["file"] = file;
          c.doc["sets"] = SummariesJson(NoneReached(wall, "not compared", c.doc.value("error", ""), false));
        },
        [wall = *wall, file](Line& line, const JobContext&, int) {
          line.plan = wall;
          line.planName = file;
        },
        std::move(answer));
  });

  // Apply changes the sets: the request names the line it confirms, as the
  // page's confirmation does, so no stray or replayed call writes unasked.
  server.RouteAsync("POST", "/api/lines/{port}/apply", [state](serve::Request r, serve::Responder answer) {
    std::string file;
    serve::Response refusal;
    const auto wall = WallOf(r, &file, &refusal);
    if (!wall) return answer.Send(refusal);
    if (const auto problems = ApplyProblems(*wall); !problems.empty())
      return answer.Send(Refusal(400, kExitUsage, file + " cannot be applied; nothing was sent",
                                 json{{"problems", problems}}));
    const auto confirm = r.Query("confirm");
    const auto named = confirm ? ResolvedPort(*confirm, nullptr) : std::nullopt;
    const auto target = ResolvedPort(r.params.at("port"), nullptr);
    if (!named || !target || named->key != target->key)
      return answer.Send(Refusal(428, kExitDeclined,
                                 "apply writes to the sets: confirm it with ?confirm= and the line's "
                                 "port; nothing was sent"));
    const bool ignoreMac = r.Query("ignoreMac").value_or("") == "true";
    StartJob(
        state, r.params.at("port"), "apply", json{{"command", "apply"}},
        [wall = *wall, file, ignoreMac](JobContext& c) {
          const PartsSeen seen(*c.session);
          Verdict verdict;
          SetWriter writer(*c.session, verdict, ignoreMac);
          bool stopped = false;
          const auto summaries = SummaryLoop(
              c, wall, {"apply", "not tried", true},
              [&](const SetRecord& want, SetSummary& s) { return writer.Apply(want, s); }, &stopped);
          c.doc["file"] = file;
          c.doc["sets"] = SummariesJson(summaries);
          AddPartsSeen(c.doc["sets"], wall, seen, true);
          return ApplyOutcome(c.doc, file, summaries, stopped, verdict);
        },
        [wall = *wall, file](JobContext& c) {
          c.doc["file"] = file;
          c.doc["sets"] = SummariesJson(NoneReached(wall, "not tried", c.doc.value("error", ""), true));
        },
        [wall = *wall, file](Line& line, const JobContext&, int) {
          line.plan = wall;
          line.planName = file;
        },
        std::move(answer));
  });

  // The commissioning report of every line whose wall was read, against
  // the file last compared or applied on it.
  server.Route("GET", "/api/report", [state](const serve::Request& r) {
    const std::string format = r.Query("format").value_or("html");
    if (format != "html" && format != "csv")
      return Refusal(400, kExitUsage, "format is html or csv");
    SnapshotSite site;
    {
      const std::lock_guard<std::mutex> lock(state->mutex);
      for (const Line* line : state->Lines()) {
        if (!line->wallRead) continue;
        site.lines.push_back({line->port, *line->wallRead, line->plan});
        if (site.taken.empty() || line->wallRead->taken > site.taken) site.taken = line->wallRead->taken;
        if (line->plan) site.planSource = line->planName;
      }
    }
    if (site.lines.empty())
      return Refusal(409, kExitUsage, "no wall has been read yet: read a line's wall first");
    site.name = "Corvant wall view";
    site.source = "corvant serve";
    serve::Response out;
    if (format == "csv") {
      out.contentType = "text/csv; charset=utf-8";
      out.body = ReportCsv(site);
      out.headers.push_back({"Content-Disposition", "attachment; filename=\"corvant-report.csv\""});
    } else {
      out.contentType = "text/html; charset=utf-8";
      out.body = ReportHtml(BuildReport(site));
      // The report is one page with its style inline and nothing else: no
      // script, no fetch, no frame. Opened on its own it keeps its style.
      out.headers.push_back({"Content-Security-Policy",
                             "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'"});
    }
    return out;
  });

  server.Route("GET", "/api/log", [state](const serve::Request&) {
    const std::string& path = state->settings.logPath;
    if (path.empty())
      return Refusal(404, kExitFile, "no session log is kept: start corvant serve with --log FILE");
    std::ifstream in(path, std::ios::binary);
    if (!in) return Refusal(404, kExitFile, "the session log " + path + " cannot be read");
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    const std::streamoff from = size > static_cast<std::streamoff>(kLogTailBytes)
                                    ? size - static_cast<std::streamoff>(kLogTailBytes)
                                    : 0;
    in.seekg(from);
    std::ostringstream text;
    text << in.rdbuf();
    std::string body = text.str();
    if (from > 0) body.erase(0, body.find('\n') + 1);  // whole records only
    serve::Response out;
    out.contentType = "application/x-ndjson; charset=utf-8";
    out.body = std::move(body);
    return out;
  });
}

}  // namespace

WallView::WallView(serve::Server& server, Settings settings)
    : state_(std::make_shared<State>(server, std::move(settings))) {
  AddRoutes(state_);
}

WallView::~WallView() {
  // Each job ends at its next exchange once the run is stopped; the
  // threads are taken out under the lock and joined outside it, since a
  // job takes the lock as it ends.
  std::vector<std::thread> workers;
  {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    state_->closing = true;
    for (auto& [key, line] : state_->lines)
      if (line->worker.joinable()) workers.push_back(std::move(line->worker));
  }
  for (std::thread& t : workers) t.join();
}

}  // namespace corvant::wallview
