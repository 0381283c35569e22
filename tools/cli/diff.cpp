// diff: what the live wall holds against what a wall file says, read only.
#include <CLI/CLI.hpp>
#include <memory>

#include "tools/cli/chain.h"
#include "tools/cli/command_setup.h"
#include "wall/jobs.h"
#include "wall/parts_seen.h"

namespace corvant::cli {

namespace {

// Compares the sets recorded in a wall file with the live ones and writes nothing to them. The
// file is read before the line is opened, so a bad file ends the command early. EachSet then calls
// CompareSet for the records, which gathers into one shared verdict, and DiffOutcome turns
// summaries and verdict into the exit code.
int RunDiff(RunContext& ctx, const std::string& file, bool ignoreMac) {
  int code = kExitOk;
  const auto wall = ReadWallFile(ctx, file, &code);
  if (!wall) return code;
  auto line = ctx.OpenLine();
  if (!line.session) {
    // Even without a line a summary is given, with the sets as not compared and the error from the
    // document as the reason, or empty text if there is none.
    SaySummary(ctx, file, NoneReached(*wall, "not compared", ctx.doc.value("error", ""), false), "");
    return line.exit;
  }
  Session& session = *line.session;
  const PartsSeen seen(session);
  Verdict verdict;
  bool stopped = false;
  const std::vector<SetSummary> summaries = EachSet(
      ctx, *wall, {"diff", "not compared", false},
      [&](const SetRecord& want, SetSummary& s) { return CompareSet(session, want, s, verdict); },
      &stopped);
  SaySummary(ctx, file, summaries, "\nDifferences:\n");
  AddPartsSeen(ctx.doc["sets"], *wall, seen, false);
  // With --ignore-mac no set is marked as refused over its MAC.
  if (!ignoreMac)
    for (const std::string& refused : MarkRefused(ctx.doc["sets"], *wall)) ctx.Human() << refused << "\n";
  return ctx.EndWith(DiffOutcome(file, summaries, verdict));
}

}  // namespace

void SetupDiff(CLI::App& app, Chosen& chosen) {
  const auto file = std::make_shared<std::string>();
  const auto ignoreMac = std::make_shared<bool>(false);
  auto* sub = app.add_subcommand("diff", "compare the live wall with a wall file");
  sub->add_option("FILE", *file, "wall file to compare with")->required();
  sub->add_flag("--ignore-mac", *ignoreMac,
                "count a set whose MAC differs from the file's as apply --ignore-mac would "
                "write it (without it, apply refuses the set, so it is no change)");
  WhenChosen(*sub, chosen, IdUse::CoversSeveral,
             [file, ignoreMac](RunContext& ctx) { return RunDiff(ctx, *file, *ignoreMac); }, {},
             SiteUse::Reads, file);
}

}  // namespace corvant::cli
