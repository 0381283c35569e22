// A snapshot: everything readable from every answering set, kept as a wall
// file (or, for one line of a site, handed to the runner as a value).
#include <CLI/CLI.hpp>
#include <ctime>
#include <memory>

#include "commands/operations.h"
#include "platform/os.h"
#include "tools/cli/chain.h"
#include "tools/cli/command_setup.h"
#include "tools/cli/wall_model.h"
#include "tools/common/board_levels.h"

namespace corvant::cli {

using json = nlohmann::ordered_json;

namespace {

std::string NowText() {
  const std::time_t t = std::time(nullptr);
  const std::tm local = LocalTime(t);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
  return text;
}

// What a snapshot read: the wall of the sets read completely, the IDs that
// stayed silent, and each set that failed part-way, with why.
struct Reading {
  Wall wall;
  std::vector<std::uint8_t> silent;
  std::vector<std::string> failures;
  Verdict verdict;
  std::uint8_t stoppedIn = 0;  // the set a stop came in, part-read; 0: none
};

// Reads one set whole: version, MAC, network, then boards 1 to 8. The last
// step is returned; `set` holds what was read up to it.
Step ReadSet(Session& session, std::uint8_t id, SetRecord& set) {
  Target t;
  t.id = id;
  set.id = id;
  Step step = session.Run(Command::CheckVersion, t);
  if (step.Ok()) {
    set.version = VersionOf(step);
    step = session.Run(Command::GetMac, t);
  }
  if (step.Ok()) {
    set.mac = MacFromReply(step.reply.data());
    step = session.Run(Command::GetIp, t);
  }
  if (!step.Ok()) return step;
  set.network = FromOctets(NetworkFromReply(step.reply.data()));
  for (std::uint8_t b = 1; b <= 8 && step.Ok(); ++b) {
    t.board = b;
    step = session.Run(Command::GetAdjust, t);
    if (step.Ok()) set.boards.push_back({b, KindLevel(b, AdjustFromReply(step.reply.data()))});
  }
  return step;
}

Reading ReadEach(RunContext& ctx, Session& session, const std::vector<std::uint8_t>& ids) {
  Reading r;
  r.wall.taken = NowText();
  Progress progress(ctx, "snapshot");
  for (std::size_t i = 0; i < ids.size() && !StopRequested(); ++i) {
    progress.Show(i, ids.size(), ids[i]);
    SetRecord set;
    const Step step = ReadSet(session, ids[i], set);
    if (step.Ok()) {
      r.wall.sets.push_back(std::move(set));
    } else if (step.interrupted) {
      if (set.version) r.stoppedIn = ids[i];  // a stop is no failure of the set
      break;
    } else if (step.command == Command::CheckVersion && step.result == rcTimeout &&
               !step.portFailed) {
      r.silent.push_back(ids[i]);
    } else {
      r.failures.push_back("ID " + std::to_string(ids[i]) + ": " + FailureOn(step));
      r.verdict.Failure(ExitOf(step));
      if (step.portFailed) break;
    }
  }
  return r;
}

// What is left unwritten: the file, or, for a line of a site, its share.
std::string Unwritten(const RunContext& ctx, const std::string& file) {
  if (ctx.lineOfSite) return "the site file is not written";
  return file == "-" ? "nothing written to standard output" : file + " not written";
}

// Why nothing may be written, if so: a stop, a set read part-way, no set.
int Refusal(RunContext& ctx, const Reading& r, const std::string& file) {
  if (StopRequested())
    return ctx.Fail(kExitInterrupted,
                    StoppedBy() +
                        (r.stoppedIn ? " while reading ID " + std::to_string(r.stoppedIn) : "") +
                        " (" + std::to_string(r.wall.sets.size()) + " set(s) read whole); " +
                        Unwritten(ctx, file));
  if (r.verdict.code != kExitOk)
    return ctx.Fail(r.verdict.code, "a set could not be read completely; " + Unwritten(ctx, file));
  if (r.wall.sets.empty()) return ctx.Fail(kExitTimeout, "no set answered; " + Unwritten(ctx, file));
  return kExitOk;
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
  Reading r = ReadEach(ctx, *line.session, ids);
  ctx.doc["silent"] = json(r.silent);
  ctx.doc["failures"] = r.failures;
  for (const std::string& f : r.failures) ctx.Err() << f << "\n";
  if (const int c = Refusal(ctx, r, file); c != kExitOk) return c;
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
