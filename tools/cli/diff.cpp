// diff: what the live wall holds against what a wall file says, read only.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <memory>

#include "commands/operations.h"
#include "tools/cli/chain.h"
#include "tools/cli/command_setup.h"
#include "tools/cli/parts_seen.h"

namespace corvant::cli {

namespace {

// Reads each part the file names and notes where the set differs.
bool CompareSet(Session& session, const SetRecord& want, SetSummary& s, Verdict& verdict) {
  Target t;
  t.id = want.id;
  Step step = session.Run(Command::CheckVersion, t);
  if (step.Ok() && want.version && VersionOf(step) != *want.version)
    AddDifference(s, "version", *want.version, VersionOf(step));
  if (step.Ok() && want.mac) {
    step = session.Run(Command::GetMac, t);
    if (step.Ok() && MacFromReply(step.reply.data()) != *want.mac)
      AddDifference(s, "mac", MacText(*want.mac), MacText(MacFromReply(step.reply.data())));
  }
  if (step.Ok() && want.network) {
    step = session.Run(Command::GetIp, t);
    if (step.Ok()) CompareNetwork(s, *want.network, FromOctets(NetworkFromReply(step.reply.data())));
  }
  for (std::size_t b = 0; b < want.boards.size() && step.Ok(); ++b) {
    t.board = want.boards[b].board;
    step = session.Run(Command::GetAdjust, t);
    if (!step.Ok()) break;
    ++s.boardsTotal;
    s.boardsSame += CompareBoard(s, want.boards[b], AdjustFromReply(step.reply.data()));
  }
  return Conclude(s, step, verdict, "same");
}

int DiffExit(RunContext& ctx, const std::string& file, const std::vector<SetSummary>& summaries,
             const Verdict& verdict) {
  if (StopRequested() && std::any_of(summaries.begin(), summaries.end(), [](const SetSummary& s) {
        return s.result == "not compared" || s.result == "interrupted";
      }))
    return ctx.Fail(kExitInterrupted, StoppedBy() + "; not every set was compared");
  ctx.completed = true;
  if (verdict.code == kExitMismatch)
    return ctx.Fail(kExitMismatch, "the wall differs from " + file);
  if (verdict.code != kExitOk) return ctx.Fail(verdict.code, "not every set could be compared");
  ctx.Human() << "The wall matches " << file << ".\n";
  return kExitOk;
}

// A set whose MAC is not the file's is one apply refuses: nothing of it
// would be written, so it is no change, and the document says why.
void MarkRefused(RunContext& ctx, const Wall& wall) {
  std::size_t i = 0;
  for (auto& j : ctx.doc["sets"]) {
    const SetRecord& want = wall.sets.at(i++);
    const auto found = j["before"].find("mac");
    if (!want.mac || found == j["before"].end() || *found == MacText(*want.mac)) continue;
    j["wouldWrite"] = {{"id", want.id}};
    j["changed"] = false;
    j["refused"] = "ID " + std::to_string(want.id) + " has MAC " + found->get<std::string>() +
                   ", the file says " + MacText(*want.mac) +
                   "; apply would not write it (--ignore-mac writes it anyway)";
    ctx.Human() << j["refused"].get<std::string>() << "\n";
  }
}

int RunDiff(RunContext& ctx, const std::string& file, bool ignoreMac) {
  int code = kExitOk;
  const auto wall = ReadWallFile(ctx, file, &code);
  if (!wall) return code;
  auto line = ctx.OpenLine();
  if (!line.session) {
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
  AddPartsSeen(ctx, *wall, seen, false);
  if (!ignoreMac) MarkRefused(ctx, *wall);
  return DiffExit(ctx, file, summaries, verdict);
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
