// apply: brings each set of a wall file to what the file says. Each part is
// read first and written only where it differs: writing a module's settings
// is not free (its network may restart), so a second apply of the same file
// writes nothing. Every write is read back.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <memory>

#include "commands/operations.h"
#include "link/traffic_log.h"
#include "tools/cli/chain.h"
#include "tools/cli/command_setup.h"
#include "tools/cli/parts_seen.h"
#include "tools/common/board_levels.h"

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

// Writes one part and reads it back. The part counts as written from the
// moment its write request went out, whatever came back (a module may act
// on a request whose answer is lost); it stays unverified, with why, until
// a read-back has run. The last step is returned.
Step WriteAndReadBack(Session& session, Command write, Command read, const Target& t,
                      const std::string& part, SetSummary& s) {
  Step step = session.Run(write, t);
  const bool sent = !step.exchanges.empty();
  if (sent) s.written.push_back(part);
  if (step.Ok()) step = session.Run(read, t);
  if (sent && !step.Ok()) {
    const std::string why = step.interrupted
                                ? StoppedBy() + " before the read-back"
                                : std::string(step.FailureName()) + " on " +
                                      CommandName(step.command);
    s.unverified.push_back({part, why});
  }
  return step;
}

// One set of the file brought to what it says, part by part.
class SetWriter {
 public:
  SetWriter(Session& session, Verdict& verdict, bool ignoreMac)
      : session_(session), verdict_(verdict), ignoreMac_(ignoreMac) {}

  // Fills the set's summary; true when the run must end here.
  bool Apply(const SetRecord& want, SetSummary& s) {
    sent_ = false;
    Target t;
    t.id = want.id;
    Step step;
    step.result = rcOk;
    std::uint8_t board = 0;
    if (want.mac && !ignoreMac_ && MacRefused(want, t, s, step)) return false;
    if (step.Ok() && want.network) step = Network(want, t, s);
    if (step.Ok()) step = Boards(want, t, s, &board);
    return Finish(s, step, board);
  }

 private:
  // A file that records the set's MAC names a display, not just an ID: a
  // replaced display or another chain is not written to unasked.
  bool MacRefused(const SetRecord& want, const Target& t, SetSummary& s, Step& step) {
    step = Run(Command::GetMac, t);
    if (!step.Ok() || MacFromReply(step.reply.data()) == *want.mac) return false;
    s.result = "refused";
    s.failure = "ID " + std::to_string(want.id) + " has MAC " +
                MacText(MacFromReply(step.reply.data())) + ", the file says " +
                MacText(*want.mac) + "; not written (--ignore-mac writes it anyway)";
    verdict_.Difference();
    return true;
  }

  Step Network(const SetRecord& want, Target& t, SetSummary& s) {
    Step step = Run(Command::GetIp, t);
    if (!step.Ok()) return step;
    if (FromOctets(NetworkFromReply(step.reply.data())) == *want.network) {
      s.network = "same";  // already held: not written
      return step;
    }
    t.octets = ToOctets(*want.network);
    step = WriteAndReadBack(session_, Command::SetIp, Command::GetIp, t, "network", s);
    if (step.Ok()) {
      CompareNetwork(s, *want.network, FromOctets(NetworkFromReply(step.reply.data())));
      if (s.network == "same") s.network = "ok";  // written and read back alike
    }
    return step;
  }

  Step Boards(const SetRecord& want, Target& t, SetSummary& s, std::uint8_t* board) {
    Step step;
    step.result = rcOk;
    for (const BoardLevel& b : want.boards) {
      t.board = *board = b.board;
      t.level = b.level;
      step = Run(Command::GetAdjust, t);
      if (!step.Ok()) break;
      const AdjustLevels held = AdjustFromReply(step.reply.data());
      if (KindLevel(b.board, held) == b.level && OtherLevel(b.board, held) == 0) {
        ++s.boardsSame;
        continue;
      }
      step = WriteAndReadBack(session_, Command::SetAdjust, Command::GetAdjust, t,
                              "board " + std::to_string(b.board), s);
      if (!step.Ok()) break;
      s.boardsSame += CompareBoard(s, b, AdjustFromReply(step.reply.data()));
    }
    return step;
  }

  // A read of the set, noted: once one went out, the set was tried.
  Step Run(Command command, const Target& t) {
    Step step = session_.Run(command, t);
    if (!step.exchanges.empty() && !step.portFailed) sent_ = true;
    return step;
  }

  // The set's result from its last step and what was written before it.
  bool Finish(SetSummary& s, const Step& step, std::uint8_t board) {
    const bool ends = Conclude(s, step, verdict_, "ok");
    if (s.result == "ok") s.result = s.written.empty() ? "unchanged" : "changed";
    if (!step.Ok()) {
      s.failedPart = PartName(step, board);
      if (!s.unverified.empty()) {
        s.result = kWrittenNotVerified;
      } else if (!s.written.empty()) {
        s.result = "partly written";
      } else if (step.interrupted) {
        s.result = sent_ ? kReadNotWritten : "not tried";
      } else if (step.portFailed && !sent_) {
        // The line went before this set was reached: nothing of it was tried.
        s.result = "not tried";
        s.failure = OpenFailureMessage("the port", step.portFailure);
      }
    }
    return ends;
  }

  Session& session_;
  Verdict& verdict_;
  bool ignoreMac_;
  bool sent_ = false;  // a request to the set went out
};

int ApplyExit(RunContext& ctx, const std::string& file, const std::vector<SetSummary>& summaries,
              bool stopped, const Verdict& verdict) {
  const auto count_of = [&](const char* result) {
    return static_cast<std::size_t>(std::count_if(
        summaries.begin(), summaries.end(), [&](const SetSummary& s) { return s.result == result; }));
  };
  const std::size_t changed = count_of("changed"), unchanged = count_of("unchanged");
  ctx.doc["changed"] = changed;
  ctx.doc["unchanged"] = unchanged;
  const std::string count = std::to_string(changed + unchanged) + " of " +
                            std::to_string(summaries.size()) + " sets hold the file's settings (" +
                            std::to_string(changed) + " changed, " + std::to_string(unchanged) +
                            " unchanged)";
  if (stopped && StopRequested())
    return ctx.Fail(kExitInterrupted, StoppedBy() + ": " + count + "; the summary says where");
  ctx.completed = true;
  if (verdict.code == kExitMismatch)
    return ctx.Fail(kExitMismatch, count + "; the sets marked above differ from " + file);
  if (verdict.code != kExitOk)
    return ctx.Fail(verdict.code, count + "; not every set was written and verified");
  ctx.Human() << "Every set holds what " << file << " says.\n";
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
  AddPartsSeen(ctx, *wall, seen, true);
  return ApplyExit(ctx, file, summaries, stopped, verdict);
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
