// apply: brings each set of a wall file to what the file says. Each part is
// read first and written only where it differs: writing a module's settings
// is not free (its network may restart), so a second apply of the same file
// writes nothing. Every write is read back.
#include <CLI/CLI.hpp>
#include <memory>

#include "commands/operations.h"
#include "link/traffic_log.h"
#include "tools/cli/chain.h"
#include "tools/cli/command_setup.h"
#include "wall/jobs.h"
#include "wall/parts_seen.h"
#include "wall/board_levels.h"

namespace corvant::cli {

using json = nlohmann::ordered_json;

namespace {

// Everything is checked before the first frame goes out.
int RefuseUnappliable(RunContext& ctx, const Wall& wall, const std::string& file) {
  const std::vector<std::string> problems = ApplyProblems(wall);
  if (problems.empty()) return kExitOk;
  ctx.doc["problems"] = problems;
  for (const std::string& p : problems) ctx.Err() << file << ": " << p << "\n";
  return ctx.Fail(kExitUsage, file + " cannot be applied; nothing was sent");
}

// The transmit lines the window's log would show for a set, built by the
// same builders the exchanges use.
std::vector<std::string> FramesFor(const SetRecord& s) {
  std::vector<std::string> lines;
  const auto add = [&](Request r, const Frame& f) {
    lines.push_back(HexLine(InfoFor(r).label, f.data(), f.size()));
  };
  if (s.network) {
    add(Request::NetworkSet, BuildNetworkSetRequest(s.id, ToOctets(*s.network)));
    add(Request::NetworkGet, BuildNetworkGetRequest(s.id));
  }
  for (const BoardLevel& b : s.boards) {
    const BoardLevels sent = LevelsFor(b.board, b.level);
    add(Request::AdjustSet, BuildAdjustSetRequest(s.id, b.board, sent.eq, sent.de));
    add(Request::AdjustGet, BuildAdjustGetRequest(s.id, b.board));
  }
  return lines;
}

int SayDryRun(RunContext& ctx, const Wall& wall) {
  json sets = json::array();
  for (const SetRecord& s : wall.sets) {
    const std::vector<std::string> lines = FramesFor(s);
    ctx.Human() << "ID " << int(s.id) << "\n";
    for (const std::string& l : lines) ctx.Human() << "  " << l << "\n";
    sets.push_back({{"id", s.id}, {"frames", lines}});
  }
  ctx.Human() << "Dry run: nothing was sent.\n";
  ctx.doc["dryRun"] = true;
  ctx.doc["sets"] = sets;
  return kExitOk;
}

int RunApply(RunContext& ctx, const std::string& file, bool dryRun, bool ignoreMac) {
  int code = kExitOk;
  const auto wall = ReadWallFile(ctx, file, &code);
  if (!wall) return code;
  if (const int c = RefuseUnappliable(ctx, *wall, file); c != kExitOk) return c;
  if (dryRun) return SayDryRun(ctx, *wall);
  auto line = ctx.OpenLine();
  if (!line.session) {
    SaySummary(ctx, file, NoneReached(*wall, "not tried", ctx.doc.value("error", ""), true), "");
    return line.exit;
  }
  const PartsSeen seen(*line.session);
  Verdict verdict;
  SetWriter writer(*line.session, verdict, ignoreMac);
  bool stopped = false;  // a stop or a lost port ended the run early
  const std::vector<SetSummary> summaries = EachSet(
      ctx, *wall, {"apply", "not tried", true},
      [&](const SetRecord& want, SetSummary& s) { return writer.Apply(want, s); }, &stopped);
  SaySummary(ctx, file, summaries, "");
  AddPartsSeen(ctx.doc["sets"], *wall, seen, true);
  return ctx.EndWith(ApplyOutcome(ctx.doc, file, summaries, stopped, verdict));
}

}  // namespace

void SetupApply(CLI::App& app, Chosen& chosen) {
  struct Options {
    std::string file;
    bool dryRun = false, ignoreMac = false;
  };
  const auto o = std::make_shared<Options>();
  auto* sub = app.add_subcommand(
      "apply", "write a wall file's network settings and levels, read each back, and sum up");
  sub->add_option("FILE", o->file, "wall file to apply")->required();
  sub->add_flag("--dry-run", o->dryRun, "print the frames it would send and send nothing");
  sub->add_flag("--ignore-mac", o->ignoreMac,
                "write a set even where its MAC is not the one the file records");
  WhenChosen(*sub, chosen, IdUse::CoversSeveral, [o](RunContext& ctx) {
    return RunApply(ctx, o->file, o->dryRun, o->ignoreMac);
  }, {}, SiteUse::Reads, std::shared_ptr<const std::string>(o, &o->file));
}

}  // namespace corvant::cli
