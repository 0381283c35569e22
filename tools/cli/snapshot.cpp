// A snapshot: everything readable from every answering set, kept as a wall
// file (or, for one line of a site, handed to the runner as a value).
#include <CLI/CLI.hpp>
#include <memory>

#include "tools/cli/chain.h"
#include "tools/cli/command_setup.h"
#include "tools/cli/wall_model.h"
#include "wall/jobs.h"

namespace corvant::cli {

using json = nlohmann::ordered_json;

namespace {

// What is left unwritten: the file, or, for a line of a site, its share.
std::string Unwritten(const RunContext& ctx, const std::string& file) {
  if (ctx.lineOfSite) return "the site file is not written";
  return file == "-" ? "nothing written to standard output" : file + " not written";
}

// The wall read, as a table; with the wall itself on standard output the
// table goes to the error stream.
void SaySnapshot(RunContext& ctx, const Wall& wall, const std::string& file) {
  Table table{"ID  VERSION     MAC                IP ADDRESS       LEVELS (boards 1-8)", {}};
  json ids = json::array();
  for (const SetRecord& s : wall.sets) {
    std::string levels;
    for (const BoardLevel& b : s.boards)
      levels += (levels.empty() ? "" : " ") + std::to_string(b.level);
    table.rows.push_back(IdColumn(s.id) + Padded(ShownText(*s.version), 12) +
                         Padded(MacText(*s.mac), 19) + Padded(AddressText(s.network->ip), 17) +
                         levels);
    ids.push_back(s.id);
  }
  std::ostream& o = file == "-" ? ctx.Err() : ctx.Human();
  if (file == "-")
    o << TableText(table);
  else
    ctx.SayTable(table);
  if (!ctx.lineOfSite) o << "Wrote " << file << ": " << wall.sets.size() << " set(s).\n";
  ctx.doc["file"] = file;
  ctx.doc["ids"] = ids;
}

int RunSnapshot(RunContext& ctx, const std::string& fileName, const std::vector<std::uint8_t>& ids) {
  const std::string file = ctx.lineOfSite ? "-" : fileName;
  // Find out now, not after minutes of reading, that the file cannot be written.
  if (std::string why = OutputIsTheLog(ctx.options.log, file);
      !why.empty() || (file != "-" && !CheckOutputTarget(file, &why)))
    return ctx.Fail(kExitFile, why);
  auto line = ctx.OpenLine();
  if (!line.session) return line.exit;
  Reading r;
  {
    Progress progress(ctx, "snapshot");
    r = ReadWall(*line.session, ids,
                 [&](std::size_t i, std::size_t n, std::uint8_t id) { progress.Show(i, n, id); });
  }
  ctx.doc["silent"] = json(r.silent);
  ctx.doc["failures"] = r.failures;
  for (const std::string& f : r.failures) ctx.Err() << f << "\n";
  if (const JobOutcome o = ReadingOutcome(r, Unwritten(ctx, file)); o.code != kExitOk)
    return ctx.Fail(o.code, o.message);
  if (ctx.lineOfSite)
    ctx.wallTaken = r.wall;  // one line of the site file the runner writes
  else if (const int c = WriteOutput(ctx, file, WallText(r.wall)); c != kExitOk)
    return c;
  ctx.completed = true;
  SaySnapshot(ctx, r.wall, file);
  return kExitOk;
}

}  // namespace

void SetupSnapshot(CLI::App& app, Chosen& chosen) {
  struct Options {
    std::string file, ids = "1-9";
  };
  const auto o = std::make_shared<Options>();
  auto* sub = app.add_subcommand("snapshot", "save everything readable from every answering set");
  sub->add_option("FILE", o->file, "wall file to write")->required();
  sub->add_option("--ids", o->ids, "Global IDs to ask (default 1-9)");
  WhenChosen(*sub, chosen, IdUse::CoversSeveral, [o](RunContext& ctx) {
    return WithIds(ctx, o->ids, [&](const auto& list) { return RunSnapshot(ctx, o->file, list); });
  }, {}, SiteUse::Writes, std::shared_ptr<const std::string>(o, &o->file));
}

}  // namespace corvant::cli
