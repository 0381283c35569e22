// `corvant report`: reads the snapshot and the plan, matches their lines,
// and writes the page or the CSV.
#include <CLI/CLI.hpp>
#include <filesystem>
#include <memory>

#include "tools/cli/command_setup.h"
#include "tools/cli/wall_model.h"
#include "tools/cli/run_context.h"

namespace corvant::cli {

using json = nlohmann::ordered_json;

namespace {

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

// The identity of a line's port for matching; a line with no port (a wall
// file) goes by --port when given.
std::string LineKey(const RunContext& ctx, const std::string& port) {
  const std::string& text = port.empty() ? ctx.options.port : port;
  if (text.empty()) return {};
  const auto name = ResolvedPort(text, nullptr);
  return name ? name->key : text;
}

Wall WallOf(const std::vector<SetRecord>& sets) {
  Wall wall;
  wall.sets = sets;
  return wall;
}

// Pairs each snapshot line with its plan line by port. A line of a site
// plan that a site snapshot lacks is shown with every set silent; a
// snapshot line a site plan lacks has its sets "not in the plan". A line with no port (a wall
// file) pairs with the other file's only line, or with the one --port
// names; anything else cannot be matched and is refused.
int MatchLines(RunContext& ctx, const Site& found, const std::optional<Site>& plan,
               std::vector<SnapshotLine>* out) {
  const auto shown = [&](const std::string& port) {
    return port.empty() ? ctx.options.port : port;
  };
  if (!plan) {
    for (const SiteLine& l : found.lines)
      out->push_back({shown(l.port), WallOf(l.sets), std::nullopt});
    return kExitOk;
  }
  const bool unnamed = found.fromWallFile || plan->fromWallFile;
  if (unnamed && ctx.options.port.empty() && (found.lines.size() > 1 || plan->lines.size() > 1))
    return ctx.Fail(kExitUsage, "a wall file names no port, and the other file has several "
                                "lines; give --port to say which line it is");
  std::vector<bool> planUsed(plan->lines.size(), false);
  for (const SiteLine& l : found.lines) {
    const std::string key = LineKey(ctx, l.port);
    // A line a site plan lacks has nothing planned there; a wall file plans
    // one line and says nothing of the others.
    std::optional<Wall> planned;
    if (!plan->fromWallFile) planned = Wall{};
    for (std::size_t i = 0; i < plan->lines.size(); ++i) {
      const bool pairs = unnamed && found.lines.size() == 1 && plan->lines.size() == 1
                             ? true
                             : LineKey(ctx, plan->lines[i].port) == key;
      if (!pairs || planUsed[i]) continue;
      planUsed[i] = true;
      planned = WallOf(plan->lines[i].sets);
      break;
    }
    out->push_back({shown(l.port), WallOf(l.sets), std::move(planned)});
  }
  // A snapshot of one wall covers one line: the plan's others were not looked at.
  for (std::size_t i = 0; i < plan->lines.size() && !found.fromWallFile; ++i)
    if (!planUsed[i])
      out->push_back({shown(plan->lines[i].port), Wall{}, WallOf(plan->lines[i].sets)});
  return kExitOk;
}

struct ReportArgs {
  std::string file, plan, output;
  bool csv = false;
};

int CheckArgs(RunContext& ctx, const ReportArgs& a) {
  if (a.csv && !a.plan.empty())
    return ctx.Fail(kExitUsage, "--plan does not apply to --csv: the CSV lists what was found");
  // A report written over its own snapshot would lose the record it reports.
  for (const std::string* input : {&a.file, &a.plan})
    if (!a.output.empty() && !input->empty() && SameFile(a.output, *input))
      return ctx.Fail(kExitUsage, "-o " + a.output + " is " + *input +
                                      " itself; the report would replace it. Nothing was written.");
  return kExitOk;
}

// A snapshot and a plan are each a wall file (one line) or a site file (a
// wall per port); nullopt with the refusal said and its exit code in `code`.
std::optional<Site> ReadSiteFile(RunContext& ctx, const std::string& file, int* code) {
  std::string text, why;
  if (!ReadSmallFile(file, kMaxWallFileBytes, &text, &why)) {
    *code = ctx.Fail(kExitFile, why);
    return std::nullopt;
  }
  auto parsed = ParseSite(text, &why);
  if (!parsed) *code = ctx.Fail(kExitUsage, file + ": " + why);
  return parsed;
}

// The snapshot's lines, each with its plan line matched by port.
int ReadSite(RunContext& ctx, const ReportArgs& a, SnapshotSite* site) {
  int code = kExitOk;
  const auto found = ReadSiteFile(ctx, a.file, &code);
  if (!found) return code;
  std::optional<Site> plan;
  if (!a.plan.empty() && !(plan = ReadSiteFile(ctx, a.plan, &code))) return code;
  site->source = a.file;
  site->planSource = a.plan;
  site->name = !found->note.empty() ? found->note
                                    : std::filesystem::path(a.file).filename().string();
  site->taken = found->taken;
  return MatchLines(ctx, *found, plan, &site->lines);
}

json SetsJson(const Report& report) {
  json sets = json::array();
  for (const ReportLine& line : report.lines)
    for (const ReportSet& s : line.sets) {
      json j = {{"port", line.port}, {"id", s.id}, {"state", StateText(s.state)}};
      if (!s.differences.empty()) {
        json d = json::array();
        for (const FieldDifference& f : s.differences)
          d.push_back({{"what", f.what}, {"planned", f.planned}, {"found", f.found}});
        j["differences"] = d;
      }
      if (!s.missing.empty()) j["missing"] = s.missing;
      if (!s.notes.empty()) j["notes"] = s.notes;
      sets.push_back(j);
    }
  return sets;
}

// The page or the CSV to -o, or to stdout (with --json, into the document).
int Output(RunContext& ctx, const ReportArgs& a, const std::string& text, const Report& report) {
  if (a.output.empty() || a.output == "-") {
    if (ctx.options.json)
      ctx.doc[a.csv ? "csv" : "html"] = text;
    else
      ctx.console.out << text;
    return kExitOk;
  }
  std::string why = OutputIsTheLog(ctx.options.log, a.output);
  if (!why.empty() || !WriteFileAtomically(a.output, text, &why)) return ctx.Fail(kExitFile, why);
  ctx.doc["output"] = a.output;
  ctx.Human() << "Wrote " << a.output << ": " << report.Summary() << ".\n";
  return kExitOk;
}

int RunReport(RunContext& ctx, const ReportArgs& a) {
  if (const int c = CheckArgs(ctx, a)) return c;
  SnapshotSite site;
  if (const int c = ReadSite(ctx, a, &site)) return c;
  const Report report = BuildReport(site);
  const std::string text = a.csv ? ReportCsv(site) : ReportHtml(report);
  ctx.doc["file"] = a.file;
  if (!a.plan.empty()) ctx.doc["plan"] = a.plan;
  ctx.doc["summary"] = report.Summary();
  ctx.doc["sets"] = SetsJson(report);
  return Output(ctx, a, text, report);
}

}  // namespace

void SetupReport(CLI::App& app, Chosen& chosen) {
  const auto o = std::make_shared<ReportArgs>();
  auto* sub = app.add_subcommand(
      "report", "a wall file as a printable HTML page (with --plan: what differs) or as CSV");
  sub->add_option("SNAPSHOT", o->file, "wall file written by snapshot")->required();
  sub->add_option("--plan", o->plan, "wall file the sets should match");
  sub->add_flag("--csv", o->csv, "one CSV row per set instead of the HTML page");
  sub->add_option("-o,--output", o->output, "write the report here (default: stdout)");
  WhenChosen(*sub, chosen, IdUse::NotApplicable,
             [o](RunContext& ctx) { return RunReport(ctx, *o); });
}

}  // namespace corvant::cli
