/*
 * Runs the census, snapshot, diff and apply jobs over one session and turns what they found into
 * an exit code and a closing message. Each job works through a set request by request, keeps the
 * latest Step, and goes on only while that step is Ok, so the step left at the end explains how
 * the set ended. Failures and differences gather in a Verdict shared by the sets of a run. The
 * Outcome functions look at a requested stop before that verdict. Apply reads a part before
 * writing it, and reads it again after a write.
 */
#include "wall/jobs.h"

#include <algorithm>
#include <ctime>
#include <map>

#include "commands/operations.h"
#include "platform/os.h"
#include "wall/board_levels.h"
#include "wall/stop.h"
#include "wall/text.h"

namespace corvant::wall {

using json = nlohmann::ordered_json;

std::string LocalTimeText() {
  const std::tm local = LocalTime(std::time(nullptr));
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
  return text;
}

// ------------------------------------------------------------ the census

namespace {

CensusRow AskSet(Session& session, std::uint8_t id, Verdict& verdict, bool* portLost) {
  Target t;
  t.id = id;
  CensusRow row{id, "answering", "", "", "", {}, {}};
  // The version request decides whether the set is there at all; the MAC is asked only after it
  // has answered.
  Step step = session.Run(Command::CheckVersion, t);
  if (step.interrupted) {
    row.state = "not asked";
    return row;
  }
  if (step.Ok()) {
    row.version = VersionOf(step);
    step = session.Run(Command::GetMac, t);
    if (step.Ok()) row.mac = MacText(MacFromReply(step.reply.data()));
    // The row keeps its "answering" state and its version here, because the set did reply before
    // the stop.
    if (step.interrupted) {
      row.note = FailureOn(step);  // answered, and stopped before its MAC
      return row;
    }
  }
  if (step.portFailed) *portLost = true;
  if (step.Ok()) return row;
  // Only a timeout on the very first request counts as silence, which leaves the verdict
  // untouched. A set that gives its version and then times out on its MAC is "failing", with the
  // failure recorded.
  const bool silent =
      step.command == Command::CheckVersion && step.result == rcTimeout && !step.portFailed;
  row.state = silent ? "silent" : "failing";
  if (!silent) {
    row.note = FailureOn(step);
    row.failure = {{"kind", step.FailureName()},
                   {"during", CommandName(step.command)},
                   {"status", step.status},
                   {"dialog", step.dialog}};
    verdict.Failure(ExitOf(step));
  }
  return row;
}

// Two sets with one MAC: one of them has been cloned or mislabelled. Each
// such row names the others; the document lists every shared MAC.
void MarkSharedMacs(Census& census) {
  // All owners must be gathered before any row is marked, since an earlier row may share its MAC
  // with a later one. Rows without a MAC are left out, or they would all seem to share one.
  std::map<std::string, std::vector<std::uint8_t>> byMac;
  for (const CensusRow& r : census.rows)
    if (!r.mac.empty()) byMac[r.mac].push_back(r.id);
  for (const auto& [mac, owners] : byMac)
    if (owners.size() > 1) census.duplicates.push_back({{"mac", mac}, {"ids", owners}});
  for (CensusRow& r : census.rows) {
    if (r.mac.empty()) continue;
    for (const std::uint8_t other : byMac[r.mac])
      if (other != r.id) r.sameMacAs.push_back(other);
    if (r.sameMacAs.empty()) continue;
    std::string list;
    for (const int other : r.sameMacAs) list += (list.empty() ? "" : ", ") + std::to_string(other);
    // With IDs 2, 5 and 7 on one MAC, the row of ID 5 reads "SAME MAC AS ID 2, 7".
    r.note = "SAME MAC AS ID " + list;
  }
}

}  // namespace

Census TakeCensus(Session& session, const std::vector<std::uint8_t>& ids, Verdict& verdict,
                  const SetStarted& started) {
  Census census;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // After a stop or a lost port the remaining IDs still get a row, so the census has one row for
    // each ID requested.
    if (StopRequested() || census.portLost) {
      census.rows.push_back({ids[i], "not asked", "", "", "", {}, {}});
      continue;
    }
    if (started) started(i, ids.size(), ids[i]);
    census.rows.push_back(AskSet(session, ids[i], verdict, &census.portLost));
  }
  for (const CensusRow& r : census.rows) {
    // Each comparison adds 0 or 1. Rows "not asked" fall in none of the three counts, so the
    // counts can sum to less than the number of rows.
    census.answering += r.state == "answering";
    census.silent += r.state == "silent";
    census.failing += r.state == "failing";
  }
  MarkSharedMacs(census);
  return census;
}

void AddCensusJson(json& doc, const Census& census) {
  json sets = json::array();
  for (const CensusRow& r : census.rows) {
    json j = {{"id", r.id}, {"state", r.state}};
    if (!r.version.empty()) j["version"] = r.version;
    if (!r.mac.empty()) j["mac"] = r.mac;
    if (!r.sameMacAs.empty()) j["sameMacAs"] = r.sameMacAs;
    if (!r.failure.is_null()) j["failure"] = r.failure;
    sets.push_back(j);
  }
  doc["sets"] = sets;
  doc["duplicateMacs"] = census.duplicates;
  doc["answering"] = census.answering;
  doc["silent"] = census.silent;
  doc["failing"] = census.failing;
}

JobOutcome CensusOutcome(const Census& census, const Verdict& verdict, const std::string& refusal) {
  // A stop is said as one before anything else: it is why the rest was not asked.
  const auto notAsked =
      std::count_if(census.rows.begin(), census.rows.end(), [](const CensusRow& r) {
        // The second test is a prefix match for rows that AskSet left as "answering" when the stop
        // came before the MAC. It depends on the wording of StoppedBy, with which such a note
        // begins.
        return r.state == "not asked" || r.note.rfind("stopped by", 0) == 0;
      });
  if (StopRequested() && notAsked > 0)
    return {kExitInterrupted, StoppedBy() + "; " + std::to_string(notAsked) + " of " +
                                  std::to_string(census.rows.size()) + " IDs not asked"};
  if (census.portLost)
    return {kExitPort, !refusal.empty() ? refusal : "the port was lost during the scan"};
  if (verdict.code != kExitOk) return {verdict.code, "", true};
  // Reached only when no exchange failed, so with no answers every asked set was silent. One
  // answering set is enough for success, however many others were silent.
  if (census.answering == 0) return {kExitTimeout, "no set answered", true};
  return {kExitOk, "", true};
}

// ------------------------------------------------------------ the snapshot

namespace {

// Reads one set whole. The last step is returned; `set` holds what was
// read up to it.
Step ReadSet(Session& session, std::uint8_t id, SetRecord& set) {
  Target t;
  t.id = id;
  set.id = id;
  Step step = session.Run(Command::CheckVersion, t);
  // Each reply is parsed before the next request replaces the step. The first failure skips the
  // rest and is returned with its command, from which ReadWall tells a silent set from a broken
  // one.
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
  // Boards 1 to 4 contribute their de-emphasis and 5 to 8 their equalization. The other level is
  // not kept in the record, even if it is not 0.
  for (std::uint8_t b = 1; b <= 8 && step.Ok(); ++b) {
    t.board = b;
    step = session.Run(Command::GetAdjust, t);
    if (step.Ok()) set.boards.push_back({b, KindLevel(b, AdjustFromReply(step.reply.data()))});
  }
  return step;
}

}  // namespace

Reading ReadWall(Session& session, const std::vector<std::uint8_t>& ids,
                 const SetStarted& started) {
  Reading r;
  r.wall.taken = LocalTimeText();
  for (std::size_t i = 0; i < ids.size() && !StopRequested(); ++i) {
    if (started) started(i, ids.size(), ids[i]);
    SetRecord set;
    const Step step = ReadSet(session, ids[i], set);
    if (step.Ok()) {
      // Only sets read whole enter the wall; what was read of a set that failed halfway is dropped
      // with the local record.
      r.wall.sets.push_back(std::move(set));
    } else if (step.interrupted) {
      // The version is filled in by the first successful request, so its presence shows that the
      // stop came partway through this set and not before it had answered.
      if (set.version) r.stoppedIn = ids[i];  // a stop is no failure of the set
      break;
    } else if (step.command == Command::CheckVersion && step.result == rcTimeout &&
               !step.portFailed) {
      r.silent.push_back(ids[i]);
    } else {
      // Other sets may still be readable, so the loop goes on after a failure unless the port
      // itself is gone. The verdict keeps the code of the first failure.
      r.failures.push_back("ID " + std::to_string(ids[i]) + ": " + FailureOn(step));
      r.verdict.Failure(ExitOf(step));
      if (step.portFailed) break;
    }
  }
  return r;
}

JobOutcome ReadingOutcome(const Reading& r, const std::string& unwritten) {
  if (StopRequested())
    return {kExitInterrupted,
            StoppedBy() +
                (r.stoppedIn ? " while reading ID " + std::to_string(r.stoppedIn) : "") + " (" +
                std::to_string(r.wall.sets.size()) + " set(s) read whole); " + unwritten};
  if (r.verdict.code != kExitOk)
    return {r.verdict.code, "a set could not be read completely; " + unwritten};
  // Silent sets do not touch the verdict: with one of nine IDs answering and read whole, the
  // snapshot succeeds; with none, it ends as a timeout.
  if (r.wall.sets.empty()) return {kExitTimeout, "no set answered; " + unwritten};
  return {kExitOk, "", true};
}

// ------------------------------------------------------------ diff

bool CompareSet(Session& session, const SetRecord& want, SetSummary& s, Verdict& verdict) {
  // The version is requested even when the file records none, to find a silent set before the
  // longer reads. The MAC and network are read only if the file has them.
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
    // Counts boards actually read, not those in the file: if the fourth of eight fails, the total
    // stays at 3.
    ++s.boardsTotal;
    s.boardsSame += CompareBoard(s, want.boards[b], AdjustFromReply(step.reply.data()));
  }
  return Conclude(s, step, verdict, "same");
}

std::vector<std::string> MarkRefused(json& sets, const Wall& wall) {
  std::vector<std::string> refused;
  std::size_t i = 0;
  for (auto& j : sets) {
    // The entries are paired with the file's sets by position, so both must be in the same order;
    // at() throws if there are more entries than sets.
    const SetRecord& want = wall.sets.at(i++);
    const auto found = j["before"].find("mac");
    // The MACs are compared as text, so "before" must hold the MacText form with capital hex
    // digits and colons.
    if (!want.mac || found == j["before"].end() || *found == MacText(*want.mac)) continue;
    j["wouldWrite"] = {{"id", want.id}};
    j["changed"] = false;
    j["refused"] = "ID " + std::to_string(want.id) + " has MAC " + found->get<std::string>() +
                   ", the file says " + MacText(*want.mac) +
                   "; apply would not write it (--ignore-mac writes it anyway)";
    refused.push_back(j["refused"].get<std::string>());
  }
  return refused;
}

JobOutcome DiffOutcome(const std::string& file, const std::vector<SetSummary>& summaries,
                    const Verdict& verdict) {
  // A stop counts only if it left a set uncompared. One that arrives after the last set falls
  // through to the ordinary verdict.
  if (StopRequested() && std::any_of(summaries.begin(), summaries.end(), [](const SetSummary& s) {
        return s.result == "not compared" || s.result == "interrupted";
      }))
    return {kExitInterrupted, StoppedBy() + "; not every set was compared"};
  // Verdict lets a failure replace a mismatch, so this code means that sets differ and no exchange
  // failed.
  if (verdict.code == kExitMismatch)
    return {kExitMismatch, "the wall differs from " + file, true};
  if (verdict.code != kExitOk) return {verdict.code, "not every set could be compared", true};
  return {kExitOk, "The wall matches " + file + ".", true};
}

// ------------------------------------------------------------ apply

namespace {

// Writes one part and reads it back. The part counts as written from the
// moment its write request went out, whatever came back (a module may act
// on a request whose answer is lost); it stays unverified, with why, until
// a read-back has run. The last step is returned.
Step WriteAndReadBack(Session& session, Command write, Command read, const Target& t,
                      const std::string& part, SetSummary& s) {
  Step step = session.Run(write, t);
  // Without an exchange no request left, so the part is listed neither as written nor as
  // unverified.
  const bool sent = !step.exchanges.empty();
  if (sent) s.written.push_back(part);
  // On success the read-back replaces the write's step, so callers parse the set's present values
  // from the returned reply. After a failed write there is no read-back, and the step names the
  // write command.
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

}  // namespace

bool SetWriter::Apply(const SetRecord& want, SetSummary& s) {
  sent_ = false;
  Target t;
  t.id = want.id;
  Step step;
  // Starts out as a success, so that a record with neither a MAC nor a network still reaches its
  // boards.
  step.result = rcOk;
  std::uint8_t board = 0;
  // A false return means a matching MAC or a failed read of it. In the second case the failed step
  // blocks both writes below and goes to Finish. A refusal also returns false from Apply, so the
  // run moves on to the next set.
  if (want.mac && !ignoreMac_ && MacRefused(want, t, s, step)) return false;
  if (step.Ok() && want.network) step = Network(want, t, s);
  if (step.Ok()) step = Boards(want, t, s, &board);
  return Finish(s, step, board);
}

// A file that records the set's MAC names a display, not just an ID: a
// replaced display or another chain is not written to unasked.
bool SetWriter::MacRefused(const SetRecord& want, const Target& t, SetSummary& s, Step& step) {
  step = Run(Command::GetMac, t);
  if (!step.Ok() || MacFromReply(step.reply.data()) == *want.mac) return false;
  s.result = "refused";
  s.failure = "ID " + std::to_string(want.id) + " has MAC " +
              MacText(MacFromReply(step.reply.data())) + ", the file says " + MacText(*want.mac) +
              "; not written (--ignore-mac writes it anyway)";
  // A refused set counts as a difference, so the run ends with the mismatch code unless an
  // exchange fails.
  verdict_.Difference();
  return true;
}

Step SetWriter::Network(const SetRecord& want, Target& t, SetSummary& s) {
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
    // CompareNetwork says "same" for equal values, which here would read as if nothing had been
    // written. A read-back that differs keeps "differs" and its listed fields.
    if (s.network == "same") s.network = "ok";  // written and read back alike
  }
  return step;
}

Step SetWriter::Boards(const SetRecord& want, Target& t, SetSummary& s, std::uint8_t* board) {
  Step step;
  step.result = rcOk;
  for (const BoardLevel& b : want.boards) {
    // The board is stored for the caller before the request, so that Finish can name the right
    // board if this step fails.
    t.board = *board = b.board;
    t.level = b.level;
    step = Run(Command::GetAdjust, t);
    if (!step.Ok()) break;
    const AdjustLevels held = AdjustFromReply(step.reply.data());
    // A board with the right level for its kind is still rewritten if its other level is not 0.
    if (KindLevel(b.board, held) == b.level && OtherLevel(b.board, held) == 0) {
      ++s.boardsSame;
      continue;
    }
    step = WriteAndReadBack(session_, Command::SetAdjust, Command::GetAdjust, t,
                            "board " + std::to_string(b.board), s);
    if (!step.Ok()) break;
    // A read-back with the wrong levels is recorded as a difference and the loop goes on; only a
    // failed step ends it.
    s.boardsSame += CompareBoard(s, b, AdjustFromReply(step.reply.data()));
  }
  return step;
}

// A read of the set, noted: once one went out, the set was tried.
Step SetWriter::Run(Command command, const Target& t) {
  Step step = session_.Run(command, t);
  // Finish uses this flag to tell a set that was at least read from one never tried. Apply clears
  // it for each set.
  if (!step.exchanges.empty() && !step.portFailed) sent_ = true;
  return step;
}

// The set's result from its last step and what was written before it.
bool SetWriter::Finish(SetSummary& s, const Step& step, std::uint8_t board) {
  // Conclude gives the general result first, and the lines below refine it by what was written.
  // Changing that order would let it overwrite the finer words.
  const bool ends = Conclude(s, step, verdict_, "ok");
  if (s.result == "ok") s.result = s.written.empty() ? "unchanged" : "changed";
  if (!step.Ok()) {
    s.failedPart = PartName(step, board);
    // Unverified parts come first. If the network was confirmed and the write to board 2 then
    // timed out, the result is kWrittenNotVerified. If board 2 was confirmed too and the first
    // read of board 3 failed, it is "partly written". A timeout before any write keeps its own
    // failure name.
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

JobOutcome ApplyOutcome(json& doc, const std::string& file, const std::vector<SetSummary>& summaries,
                     bool stopped, const Verdict& verdict) {
  // Matches the exact words set by Finish, so sets that were refused, differ or failed are in
  // neither count. With one changed, two unchanged and one refused, the message says 3 of 4 sets.
  const auto count_of = [&](const char* result) {
    return static_cast<std::size_t>(std::count_if(
        summaries.begin(), summaries.end(), [&](const SetSummary& s) { return s.result == result; }));
  };
  const std::size_t changed = count_of("changed"), unchanged = count_of("unchanged");
  doc["changed"] = changed;
  doc["unchanged"] = unchanged;
  const std::string count = std::to_string(changed + unchanged) + " of " +
                            std::to_string(summaries.size()) + " sets hold the file's settings (" +
                            std::to_string(changed) + " changed, " + std::to_string(unchanged) +
                            " unchanged)";
  // A lost port also sets stopped, so StopRequested tells the two apart; a stop that came after
  // the last set was finished leaves stopped false and does not hide the result.
  if (stopped && StopRequested())
    return {kExitInterrupted, StoppedBy() + ": " + count + "; the summary says where"};
  if (verdict.code == kExitMismatch)
    return {kExitMismatch, count + "; the sets marked above differ from " + file, true};
  if (verdict.code != kExitOk)
    return {verdict.code, count + "; not every set was written and verified", true};
  return {kExitOk, "Every set holds what " + file + " says.", true};
}

}  // namespace corvant::wall
