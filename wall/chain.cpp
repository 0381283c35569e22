/*
 * Builds, fills and renders the per-set summaries of jobs that cover a whole wall file. EachSet
 * calls the job's visit for one set after another; the visit records differences through the
 * Compare functions and normally ends in Conclude, which turns the last step into a result and
 * updates the shared Verdict. A true return from the visit ends the run, and the remaining sets
 * are still listed. SummaryJson then gives each summary its document form.
 */
#include "wall/chain.h"

#include <algorithm>

#include "commands/operations.h"
#include "wall/board_levels.h"
#include "wall/stop.h"
#include "wall/text.h"

namespace corvant::wall {

using json = nlohmann::ordered_json;

std::string VersionOf(const Step& s) { return Latin1ToUtf8(VersionFromReply(s.reply.data())); }

std::string LevelName(std::uint8_t board) {
  return "board " + std::to_string(board) + (IsQiBoard(board) ? " de-emphasis" : " equalization");
}
std::string OtherLevelName(std::uint8_t board) {
  return "board " + std::to_string(board) + (IsQiBoard(board) ? " equalization" : " de-emphasis");
}

// Parts are matched by name, so an entry in unverified must carry exactly the text that was put in
// written.
std::vector<std::string> SetSummary::Verified() const {
  std::vector<std::string> parts;
  for (const std::string& p : written)
    if (std::none_of(unverified.begin(), unverified.end(),
                     [&](const auto& u) { return u.first == p; }))
      parts.push_back(p);
  return parts;
}

// A write and its read-back give the same name, so a failure of either points at the same part.
// The board number matters only for the adjust commands.
std::string PartName(const Step& step, std::uint8_t board) {
  switch (step.command) {
    case Command::SetIp: case Command::GetIp: return "network";
    case Command::SetAdjust: case Command::GetAdjust: return "board " + std::to_string(board);
    case Command::GetMac: return "MAC check";
    default: return CommandName(step.command);
  }
}

void AddDifference(SetSummary& s, const std::string& what, const std::string& expected,
                   const std::string& found) {
  s.differences.push_back({{"what", what}, {"expected", expected}, {"found", found}});
}

namespace {

// A failed step's own words: the message bar's capitals and the dialog.
std::string StatusAndDialog(const Step& step) { return Upper(step.status) + " " + step.dialog; }

void NoteFailure(SetSummary& s, const Step& step, Verdict& verdict) {
  s.result = step.FailureName();
  if (step.interrupted)
    s.failure = StoppedBy();
  else
    s.failure = StatusAndDialog(step) + " (" + CommandName(step.command) + ")";
  // A stop leaves the verdict alone; the outcome functions recognise it through StopRequested
  // instead.
  if (!step.interrupted) verdict.Failure(ExitOf(step));
}

}  // namespace

std::string FailureOn(const Step& step) {
  if (step.interrupted) return StoppedBy() + " before " + CommandName(step.command);
  return std::string(step.FailureName()) + " on " + CommandName(step.command) + ": " +
         StatusAndDialog(step);
}

// A failed last step takes precedence over differences found earlier in the set: they stay listed,
// but the result is the failure's name. A timeout returns false, so the next set is still asked.
bool Conclude(SetSummary& s, const Step& step, Verdict& verdict, const char* clean) {
  if (!step.Ok()) {
    NoteFailure(s, step, verdict);
    return step.interrupted || step.portFailed;
  }
  if (!s.differences.empty()) {
    s.result = "differs";
    verdict.Difference();
  } else {
    s.result = clean;
  }
  return false;
}

std::vector<SetSummary> EachSet(const Wall& wall, const SetLoop& loop, const SetVisit& visit,
                                const SetStarted& started, bool* stopped) {
  std::vector<SetSummary> summaries;
  std::string why;  // what ended the run early: a stop, or the set that lost the port
  for (std::size_t i = 0; i < wall.sets.size(); ++i) {
    const SetRecord& want = wall.sets[i];
    SetSummary s;
    s.id = want.id;
    if (loop.boardsAhead) s.boardsTotal = static_cast<int>(want.boards.size());
    // Sets after the end of the run still get a summary, which keeps the result the same length
    // and order as wall.sets. Each one repeats the stop, or the failure text of the set that ended
    // the run.
    if (*stopped || StopRequested()) {
      *stopped = true;
      s.result = loop.notReached;
      s.failure = StopRequested() ? StoppedBy() : why;
      summaries.push_back(s);
      continue;
    }
    if (started) started(i, wall.sets.size(), want.id);
    if (visit(want, s)) {
      *stopped = true;
      why = s.failure;
    }
    summaries.push_back(s);
  }
  return summaries;
}

// The word covers all five fields together, while each field that differs adds its own entry.
void CompareNetwork(SetSummary& s, const NetworkSettings& expected, const NetworkSettings& found) {
  s.network = expected == found ? "same" : "differs";
  for (const NetworkField& f : kNetworkFields)
    if (expected.*f.member != found.*f.member)
      AddDifference(s, std::string("network ") + f.key, AddressText(expected.*f.member),
                    AddressText(found.*f.member));
}

// Both levels are checked even when the first is wrong, so one board can add two differences. If
// the file gives board 3 level 5 and the set holds de-emphasis 4 and equalization 1, the entries
// are 5 against 4 and 0 against 1.
bool CompareBoard(SetSummary& s, const BoardLevel& expected, const AdjustLevels& found) {
  bool same = true;
  if (KindLevel(expected.board, found) != expected.level) {
    AddDifference(s, LevelName(expected.board), std::to_string(expected.level),
                  std::to_string(KindLevel(expected.board, found)));
    same = false;
  }
  if (OtherLevel(expected.board, found) != 0) {
    AddDifference(s, OtherLevelName(expected.board), "0",
                  std::to_string(OtherLevel(expected.board, found)));
    same = false;
  }
  return same;
}

std::vector<SetSummary> NoneReached(const Wall& wall, const char* result, const std::string& why,
                                    bool boardsAhead) {
  std::vector<SetSummary> summaries;
  for (const SetRecord& want : wall.sets) {
    SetSummary s;
    s.id = want.id;
    if (boardsAhead) s.boardsTotal = static_cast<int>(want.boards.size());
    s.result = result;
    s.failure = why;
    summaries.push_back(s);
  }
  return summaries;
}

json SummaryJson(const SetSummary& s) {
  json j = {{"id", s.id},
            {"network", s.network},
            {"boardsSame", s.boardsSame},
            {"boardsTotal", s.boardsTotal},
            {"result", s.result}};
  if (!s.failure.empty()) j["failure"] = s.failure;
  if (!s.failedPart.empty()) j["failedPart"] = s.failedPart;
  j["written"] = s.written;
  // Made an array from the start, so that a set with nothing unverified shows [] and not null.
  json unverified = json::array();
  for (const auto& [part, why] : s.unverified) unverified.push_back({{"part", part}, {"why", why}});
  j["unverified"] = unverified;
  j["differences"] = s.differences;
  return j;
}

}  // namespace corvant::wall
