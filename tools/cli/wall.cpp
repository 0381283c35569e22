// The commands that cover the whole chain: census, snapshot, diff, apply
// and the address plan. The line is one shared bus, so the sets are asked
// one after another; a silent set costs its reply limit, which is why each
// set is asked for its version first (the shortest limit) before anything
// else is read from it.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>

#include "commands/operations.h"
#include "link/traffic_log.h"
#include "platform/os.h"
#include "tools/cli/command_setup.h"
#include "tools/cli/plan.h"
#include "tools/cli/port_name.h"
#include "tools/cli/progress.h"
#include "tools/cli/text.h"
#include "tools/common/board_levels.h"

namespace corvant::cli {

using json = nlohmann::ordered_json;

namespace {

std::string IdColumn(std::uint8_t id) {
  return std::string(" ").append(std::to_string(id)).append("  ");
}

// A table row without the padding of its empty last columns.
std::string TableRow(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text + "\n";
}

// A chain loop's place on the line's row of live progress, if shown.
class Progress {
 public:
  Progress(RunContext& ctx, const std::string& what) : row_(ctx.progress) {
    if (row_) row_->Start(what);
  }
  ~Progress() {
    if (row_) row_->Finish("done");
  }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  void Show(std::size_t index, std::size_t total, std::uint8_t id) {
    if (row_) row_->Set(index + 1, total, id);
  }

 private:
  ProgressRow* row_;
};

// The worst outcome of many: a failure of an exchange outranks a difference,
// and among failures the first one seen is reported.
struct Verdict {
  int code = kExitOk;
  void Failure(int c) {
    if (code == kExitOk || code == kExitMismatch) code = c;
  }
  void Difference() {
    if (code == kExitOk) code = kExitMismatch;
  }
};

// The set's version as the file keeps it: Latin-1 bytes as UTF-8 text.
std::string VersionOf(const Step& s) { return Latin1ToUtf8(VersionFromReply(s.reply.data())); }

std::string LevelName(std::uint8_t board) {
  return "board " + std::to_string(board) + (IsQiBoard(board) ? " de-emphasis" : " equalization");
}
std::string OtherLevelName(std::uint8_t board) {
  return "board " + std::to_string(board) + (IsQiBoard(board) ? " equalization" : " de-emphasis");
}

std::string NowText() {
  const std::time_t t = std::time(nullptr);
  const std::tm local = LocalTime(t);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
  return text;
}

// A set whose write request went out but whose read-back never confirmed it.
constexpr const char* kWrittenNotVerified = "written, not verified";

// One set's line of a diff or apply summary.
struct SetSummary {
  std::uint8_t id = 0;
  std::string network = "-";  // "same" / "differs" / "-"
  int boardsSame = 0;
  int boardsTotal = 0;
  std::string result = "same";  // "same" / "differs" / a failure name
  std::string failure;          // the failure's texts
  std::vector<json> differences;
  // apply: every part whose write request went out, those of them no
  // read-back confirmed (with why), and the part that failed
  std::vector<std::string> written;
  std::vector<std::pair<std::string, std::string>> unverified;
  std::string failedPart;

  std::vector<std::string> Verified() const {
    std::vector<std::string> parts;
    for (const std::string& p : written)
      if (std::none_of(unverified.begin(), unverified.end(),
                       [&](const auto& u) { return u.first == p; }))
        parts.push_back(p);
    return parts;
  }
};

std::string PartName(const Step& step, std::uint8_t board) {
  switch (step.command) {
    case Command::SetIp: case Command::GetIp: return "network";
    case Command::SetAdjust: case Command::GetAdjust: return "board " + std::to_string(board);
    case Command::GetMac: return "MAC check";
    default: return CommandName(step.command);
  }
}

std::string JoinParts(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& p : parts) text += (text.empty() ? "" : ", ") + p;
  return text;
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
  json unverified = json::array();
  for (const auto& [part, why] : s.unverified) unverified.push_back({{"part", part}, {"why", why}});
  j["unverified"] = unverified;
  j["differences"] = s.differences;
  return j;
}

// A set's RESULT cell: the result, the parts it names, the failure.
std::string ResultText(const SetSummary& s) {
  std::string text = s.result;
  const bool stopped = s.failure.rfind("stopped by ", 0) == 0;
  if (s.result == kWrittenNotVerified) {
    std::vector<std::string> parts;
    for (const auto& u : s.unverified) parts.push_back(u.first);
    text += " (" + JoinParts(parts) + ")";
    if (const auto verified = s.Verified(); !verified.empty())
      text += "; verified: " + JoinParts(verified);
    if (!stopped) text += "; failed on " + s.failedPart;
  } else if (s.result == "partly written") {
    text += " (" + JoinParts(s.written) + ")";
    if (!stopped) text += "; failed on " + s.failedPart;
  } else if (!s.failedPart.empty() && s.result != "not tried") {
    text += " on " + s.failedPart;
  }
  if (!s.failure.empty()) text += ": " + s.failure;
  return text;
}

// The summary of diff and apply: one row per set, then each difference
// (under `heading` when there is one), and the same in the document.
void SaySummary(RunContext& ctx, const std::string& file, const std::vector<SetSummary>& sets,
                const char* heading) {
  std::ostream& o = ctx.Human();
  o << "ID  NETWORK  BOARDS  RESULT\n";
  for (const SetSummary& s : sets) {
    const std::string boards =
        s.boardsTotal == 0 ? "-"
                           : std::to_string(s.boardsSame) + "/" + std::to_string(s.boardsTotal);
    std::string result = ResultText(s);
    o << TableRow(IdColumn(s.id) + Padded(s.network, 9) + Padded(boards, 8) + result);
  }
  bool any = false;
  for (const SetSummary& s : sets)
    for (const json& d : s.differences) {
      if (!any) o << heading;
      any = true;
      o << "  ID " << int(s.id) << "  " << Padded(d["what"].get<std::string>(), 24)
        << ShownText(d["expected"].get<std::string>()) << "  ->  "
        << ShownText(d["found"].get<std::string>()) << "\n";
    }
  json j = json::array();
  for (const SetSummary& s : sets) j.push_back(SummaryJson(s));
  ctx.doc["file"] = file;
  ctx.doc["sets"] = j;
}

void AddDifference(SetSummary& s, const std::string& what, const std::string& expected,
                   const std::string& found) {
  s.differences.push_back({{"what", what}, {"expected", expected}, {"found", found}});
}

// A failed step's own words: the message bar's capitals and the dialog.
std::string StatusAndDialog(const Step& step) { return Upper(step.status) + " " + step.dialog; }

// "timeout on get-ip: TIMED OUT... Check the 'Cable connection'...": what
// failed on which request, for a census or a snapshot.
std::string FailureOn(const Step& step) {
  return std::string(step.FailureName()) + " on " + CommandName(step.command) + ": " +
         StatusAndDialog(step);
}

void NoteFailure(SetSummary& s, const Step& step, Verdict& verdict) {
  s.result = step.FailureName();
  if (step.interrupted)
    s.failure = StoppedBy();
  else
    s.failure = StatusAndDialog(step) + " (" +
                CommandName(step.command) + ")";
  if (!step.interrupted) verdict.Failure(step.Exit());
}

// How a set's last step ends its summary: a failure is noted, differences
// mark it, and otherwise it is `clean`. True when the run must end here: a
// Ctrl-C or a lost port.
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

// The per-set loop diff and apply share: the file's sets one after another,
// each by `visit`, which fills the set's summary and says whether the run
// ends there. Once it has ended, or a Ctrl-C came between two sets, the
// rest are only listed, as `notReached`. `boardsAhead`: a set's board count
// is the file's, not the count of boards read.
struct SetLoop {
  const char* what;        // the progress line's word
  const char* notReached;  // the result of a set the run did not reach
  bool boardsAhead;
};
std::vector<SetSummary> EachSet(RunContext& ctx, const Wall& wall, const SetLoop& loop,
                                const std::function<bool(const SetRecord&, SetSummary&)>& visit,
                                bool* stopped) {
  std::vector<SetSummary> summaries;
  Progress progress(ctx, loop.what);
  for (std::size_t i = 0; i < wall.sets.size(); ++i) {
    const SetRecord& want = wall.sets[i];
    SetSummary s;
    s.id = want.id;
    if (loop.boardsAhead) s.boardsTotal = static_cast<int>(want.boards.size());
    if (*stopped || StopRequested()) {
      *stopped = true;
      s.result = loop.notReached;
      summaries.push_back(s);
      continue;
    }
    progress.Show(i, wall.sets.size(), want.id);
    if (visit(want, s)) *stopped = true;
    summaries.push_back(s);
  }
  return summaries;
}

// Compares what a set holds with what a wall file says it should.
void CompareNetwork(SetSummary& s, const NetworkSettings& expected, const NetworkSettings& found) {
  s.network = expected == found ? "same" : "differs";
  for (const NetworkField& f : kNetworkFields)
    if (expected.*f.member != found.*f.member)
      AddDifference(s, std::string("network ") + f.key, AddressText(expected.*f.member),
                    AddressText(found.*f.member));
}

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

// What each set was seen to hold and what went out to it, kept from the
// steps themselves (Session::WatchSteps) so that the loops of diff and apply
// stay as they are. A part's first read is its state before; a set request
// counts as written once its frame went out, whatever came back, and drops
// the part's state after until a read comes back again.
class PartsSeen {
 public:
  explicit PartsSeen(Session& session) {
    session.WatchSteps([this](const Step& step, const Target& t) { Note(step, t); });
  }
  PartsSeen(const PartsSeen&) = delete;  // the session holds this one's address
  PartsSeen& operator=(const PartsSeen&) = delete;

  // The documents of one set: before, wrote, after, all in the wall file's
  // shape, a board with both of its levels as read or sent.
  json Before(std::uint8_t id) const { return Document(id, &Seen::before); }
  json Wrote(std::uint8_t id) const { return Document(id, &Seen::wrote); }
  json After(std::uint8_t id) const { return Document(id, &Seen::after); }
  bool AnyWritten(std::uint8_t id) const {
    const auto it = sets_.find(id);
    return it != sets_.end() && !it->second.wrote.Empty();
  }

  // What apply of `want` would write, judged from the state before as apply
  // judges it: the network block when it differs, each board whose level
  // differs or whose other level is not 0.
  json WouldWrite(const SetRecord& want) const {
    Parts would;
    const auto it = sets_.find(want.id);
    if (it != sets_.end()) {
      const Parts& held = it->second.before;
      if (want.network && held.network && *held.network != *want.network)
        would.network = want.network;
      for (const BoardLevel& b : want.boards) {
        const auto h = held.boards.find(b.board);
        if (h != held.boards.end() &&
            (KindLevel(b.board, h->second) != b.level || OtherLevel(b.board, h->second) != 0))
          would.boards[b.board] = Sent(b.board, b.level);
      }
    }
    return Json(want.id, would);
  }

 private:
  struct Parts {
    std::optional<std::string> version;
    std::optional<std::array<std::uint8_t, 6>> mac;
    std::optional<NetworkSettings> network;
    std::map<std::uint8_t, AdjustLevels> boards;
    bool Empty() const { return !version && !mac && !network && boards.empty(); }
  };
  struct Seen {
    Parts before, wrote, after;
  };

  static AdjustLevels Sent(std::uint8_t board, std::uint8_t level) {
    const BoardLevels l = LevelsFor(board, level);
    AdjustLevels a;
    a.eq = l.eq;
    a.de = l.de;
    return a;
  }

  void Note(const Step& step, const Target& t) {
    Seen& seen = sets_[t.id];
    if (!step.Ok()) {
      // A request that went out counts, whatever came back.
      if (step.exchanges.empty()) return;
      if (step.command == Command::SetIp) {
        seen.wrote.network = FromOctets(t.octets);
        seen.after.network.reset();
      } else if (step.command == Command::SetAdjust) {
        seen.wrote.boards[t.board] = Sent(t.board, t.level);
        seen.after.boards.erase(t.board);
      }
      return;
    }
    const std::uint8_t* rx = step.reply.data();
    const auto read = [&](auto member, auto value) {
      if (!(seen.before.*member)) seen.before.*member = value;
      seen.after.*member = value;
    };
    switch (step.command) {
      case Command::CheckVersion: read(&Parts::version, VersionOf(step)); break;
      case Command::GetMac: read(&Parts::mac, MacFromReply(rx)); break;
      case Command::GetIp: read(&Parts::network, FromOctets(NetworkFromReply(rx))); break;
      case Command::GetAdjust:
        seen.before.boards.try_emplace(t.board, AdjustFromReply(rx));
        seen.after.boards[t.board] = AdjustFromReply(rx);
        break;
      case Command::SetIp:
        seen.wrote.network = FromOctets(t.octets);
        seen.after.network.reset();
        break;
      case Command::SetAdjust:
        seen.wrote.boards[t.board] = Sent(t.board, t.level);
        seen.after.boards.erase(t.board);
        break;
      default: break;
    }
  }

  static json Json(std::uint8_t id, const Parts& p) {
    json j = {{"id", id}};
    if (p.version) j["version"] = *p.version;
    if (p.mac) j["mac"] = MacText(*p.mac);
    if (p.network) j["network"] = NetworkJson(*p.network);
    if (!p.boards.empty()) {
      json boards = json::array();
      for (const auto& [board, l] : p.boards)
        boards.push_back({{"board", board}, {"de", l.de}, {"eq", l.eq}});
      j["boards"] = boards;
    }
    return j;
  }
  json Document(std::uint8_t id, Parts Seen::*which) const {
    const auto it = sets_.find(id);
    return Json(id, it == sets_.end() ? Parts{} : it->second.*which);
  }

  std::map<std::uint8_t, Seen> sets_;
};

// Adds to each set of the summary document what was seen of it: before,
// wrote, after and changed (apply), or before, wouldWrite and changed (diff).
void AddPartsSeen(RunContext& ctx, const Wall& wall, const PartsSeen& seen, bool applied) {
  std::size_t i = 0;
  for (json& j : ctx.doc["sets"]) {
    const SetRecord& want = wall.sets.at(i++);
    j["before"] = seen.Before(want.id);
    if (applied) {
      j["wrote"] = seen.Wrote(want.id);
      j["after"] = seen.After(want.id);
      j["changed"] = seen.AnyWritten(want.id);
    } else {
      const json would = seen.WouldWrite(want);
      j["wouldWrite"] = would;
      j["changed"] = would.size() > 1;  // more than its id
    }
  }
}

// ------------------------------------------------------------ scan

int RunScan(RunContext& ctx, const std::vector<std::uint8_t>& ids) {
  auto line = ctx.OpenLine();
  if (!line.session) return line.exit;
  Session& session = *line.session;
  struct Row {
    std::uint8_t id;
    std::string state;  // answering / silent / failing / not asked
    std::string version, mac, note;
    json failure;
  };
  std::vector<Row> rows;
  Verdict verdict;
  bool portLost = false;
  {
    Progress progress(ctx, "scan");
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const std::uint8_t id = ids[i];
      if (StopRequested() || portLost) {
        rows.push_back({id, "not asked", "", "", "", {}});
        continue;
      }
      progress.Show(i, ids.size(), id);
      Target t;
      t.id = id;
      Row row{id, "answering", "", "", "", {}};
      Step step = session.Run(Command::CheckVersion, t);
      if (step.interrupted) {
        row.state = "not asked";
        rows.push_back(row);
        continue;
      }
      if (step.Ok()) {
        row.version = VersionOf(step);
        step = session.Run(Command::GetMac, t);
        if (step.Ok()) row.mac = MacText(MacFromReply(step.reply.data()));
      }
      if (step.portFailed) portLost = true;
      if (!step.Ok()) {
        const bool silent =
            step.command == Command::CheckVersion && step.result == rcTimeout && !step.portFailed;
        row.state = silent ? "silent" : "failing";
        if (!silent) {
          row.note = FailureOn(step);
          row.failure = {{"kind", step.FailureName()},
                         {"during", CommandName(step.command)},
                         {"status", step.status},
                         {"dialog", step.dialog}};
          verdict.Failure(step.Exit());
        }
      }
      rows.push_back(row);
    }
  }
  // Two sets with one MAC: one of them has been cloned or mislabelled.
  std::map<std::string, std::vector<std::uint8_t>> byMac;
  for (const Row& r : rows)
    if (!r.mac.empty()) byMac[r.mac].push_back(r.id);
  json duplicates = json::array();
  for (const auto& [mac, owners] : byMac)
    if (owners.size() > 1) duplicates.push_back({{"mac", mac}, {"ids", owners}});

  std::ostream& o = ctx.Human();
  o << "ID  STATE      VERSION     MAC                NOTE\n";
  json sets = json::array();
  int answering = 0, silent = 0, failing = 0;
  for (Row& r : rows) {
    const auto& owners = r.mac.empty() ? std::vector<std::uint8_t>{} : byMac[r.mac];
    std::vector<int> others;
    for (const std::uint8_t other : owners)
      if (other != r.id) others.push_back(other);
    if (!others.empty()) {
      std::string list;
      for (const int other : others) list += (list.empty() ? "" : ", ") + std::to_string(other);
      r.note = "SAME MAC AS ID " + list;
    }
    answering += r.state == "answering";
    silent += r.state == "silent";
    failing += r.state == "failing";
    o << TableRow(IdColumn(r.id) + Padded(r.state, 11) + Padded(ShownText(r.version), 12) +
                  Padded(r.mac, 19) + r.note);
    json j = {{"id", r.id}, {"state", r.state}};
    if (!r.version.empty()) j["version"] = r.version;
    if (!r.mac.empty()) j["mac"] = r.mac;
    if (!others.empty()) j["sameMacAs"] = others;
    if (!r.failure.is_null()) j["failure"] = r.failure;
    sets.push_back(j);
  }
  o << answering << " answering, " << silent << " silent, " << failing << " failing\n";
  ctx.doc["sets"] = sets;
  ctx.doc["duplicateMacs"] = duplicates;
  ctx.doc["answering"] = answering;
  ctx.doc["silent"] = silent;
  ctx.doc["failing"] = failing;
  if (portLost) return ctx.Fail(kExitPort, "the port was lost during the scan");
  if (StopRequested() && std::any_of(rows.begin(), rows.end(), [](const Row& r) {
        return r.state == "not asked" || r.note.rfind("interrupted", 0) == 0;
      }))
    return kExitInterrupted;
  ctx.completed = true;
  if (verdict.code != kExitOk) return verdict.code;
  if (answering == 0) return ctx.Fail(kExitTimeout, "no set answered");
  return kExitOk;
}

// ------------------------------------------------------------ snapshot

int RunSnapshot(RunContext& ctx, const std::string& fileName, const std::vector<std::uint8_t>& ids) {
  const std::string file = ctx.lineOfSite ? "-" : fileName;
  // Find out now, not after minutes of reading, that the file cannot be written.
  const bool toStdout = file == "-";
  if (std::string why; !toStdout && !CheckOutputTarget(file, &why))
    return ctx.Fail(kExitFile, why);
  auto line = ctx.OpenLine();
  if (!line.session) return line.exit;
  Session& session = *line.session;
  Wall wall;
  wall.taken = NowText();
  Verdict verdict;
  std::vector<std::string> failures;
  std::vector<std::uint8_t> silent;
  {
    Progress progress(ctx, "snapshot");
    for (std::size_t i = 0; i < ids.size() && !StopRequested(); ++i) {
      progress.Show(i, ids.size(), ids[i]);
      Target t;
      t.id = ids[i];
      SetRecord set;
      set.id = t.id;
      Step step = session.Run(Command::CheckVersion, t);
      if (!step.Ok() && step.result == rcTimeout && !step.portFailed) {
        silent.push_back(t.id);
        continue;
      }
      if (step.Ok()) {
        set.version = VersionOf(step);
        step = session.Run(Command::GetMac, t);
      }
      if (step.Ok()) {
        set.mac = MacFromReply(step.reply.data());
        step = session.Run(Command::GetIp, t);
      }
      if (step.Ok()) {
        set.network = FromOctets(NetworkFromReply(step.reply.data()));
        for (std::uint8_t b = 1; b <= 8 && step.Ok(); ++b) {
          t.board = b;
          step = session.Run(Command::GetAdjust, t);
          if (step.Ok())
            set.boards.push_back({b, KindLevel(b, AdjustFromReply(step.reply.data()))});
        }
      }
      if (!step.Ok()) {
        failures.push_back("ID " + std::to_string(t.id) + ": " + FailureOn(step));
        verdict.Failure(step.Exit());
        if (step.portFailed) break;
        continue;
      }
      wall.sets.push_back(std::move(set));
    }
  }
  json silentJson = silent;
  ctx.doc["silent"] = silentJson;
  ctx.doc["failures"] = failures;
  for (const std::string& f : failures) ctx.Err() << f << "\n";
  if (StopRequested()) return ctx.Fail(kExitInterrupted, StoppedBy() + "; " + file + " not written");
  if (verdict.code != kExitOk)
    return ctx.Fail(verdict.code, "a set could not be read completely; " + file + " not written");
  if (wall.sets.empty()) return ctx.Fail(kExitTimeout, "no set answered; " + file + " not written");

  if (ctx.lineOfSite)
    ctx.wallTaken = wall;  // one line of the site file the runner writes
  else if (const int c = WriteOutput(ctx, file, WallText(wall)); c != kExitOk)
    return c;
  ctx.completed = true;
  // With the wall on standard output, the table goes to the error stream.
  std::ostream& o = toStdout ? ctx.Err() : ctx.Human();
  o << "ID  VERSION     MAC                IP ADDRESS       LEVELS (boards 1-8)\n";
  json ids_ = json::array();
  for (const SetRecord& s : wall.sets) {
    std::string levels;
    for (const BoardLevel& b : s.boards)
      levels += (levels.empty() ? "" : " ") + std::to_string(b.level);
    o << IdColumn(s.id) << Padded(ShownText(*s.version), 12) << Padded(MacText(*s.mac), 19)
      << Padded(AddressText(s.network->ip), 17) << levels << "\n";
    ids_.push_back(s.id);
  }
  if (!ctx.lineOfSite) o << "Wrote " << file << ": " << wall.sets.size() << " set(s).\n";
  ctx.doc["file"] = file;
  ctx.doc["ids"] = ids_;
  return kExitOk;
}

// The summary of a file whose line could not be opened: every set of it,
// none reached, each saying why (one row per set of the file, always).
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

// ------------------------------------------------------------ diff

int RunDiff(RunContext& ctx, const std::string& file) {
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
  const auto compare = [&](const SetRecord& want, SetSummary& s) {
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
      if (step.Ok())
        CompareNetwork(s, *want.network, FromOctets(NetworkFromReply(step.reply.data())));
    }
    for (std::size_t b = 0; b < want.boards.size() && step.Ok(); ++b) {
      t.board = want.boards[b].board;
      step = session.Run(Command::GetAdjust, t);
      if (!step.Ok()) break;
      ++s.boardsTotal;
      s.boardsSame += CompareBoard(s, want.boards[b], AdjustFromReply(step.reply.data()));
    }
    return Conclude(s, step, verdict, "same");
  };
  const std::vector<SetSummary> summaries =
      EachSet(ctx, *wall, {"diff", "not compared", false}, compare, &stopped);
  SaySummary(ctx, file, summaries, "\nDifferences:\n");
  AddPartsSeen(ctx, *wall, seen, false);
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

// ------------------------------------------------------------ apply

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


int RunApply(RunContext& ctx, const std::string& file, bool dryRun, bool ignoreMac) {
  int code = kExitOk;
  const auto wall = ReadWallFile(ctx, file, &code);
  if (!wall) return code;
  // Everything is checked before the first frame goes out.
  const std::vector<std::string> problems = ApplyProblems(*wall);
  if (!problems.empty()) {
    ctx.doc["problems"] = problems;
    for (const std::string& p : problems) ctx.Err() << file << ": " << p << "\n";
    return ctx.Fail(kExitUsage, file + " cannot be applied; nothing was sent");
  }

  if (dryRun) {
    // The transmit lines the window's log would show, built by the same
    // builders the exchanges use.
    json sets = json::array();
    for (const SetRecord& s : wall->sets) {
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
      ctx.Human() << "ID " << int(s.id) << "\n";
      for (const std::string& l : lines) ctx.Human() << "  " << l << "\n";
      sets.push_back({{"id", s.id}, {"frames", lines}});
    }
    ctx.Human() << "Dry run: nothing was sent.\n";
    ctx.doc["dryRun"] = true;
    ctx.doc["sets"] = sets;
    return kExitOk;
  }

  auto line = ctx.OpenLine();
  if (!line.session) {
    SaySummary(ctx, file, NoneReached(*wall, "not tried", ctx.doc.value("error", ""), true), "");
    return line.exit;
  }
  Session& session = *line.session;
  const PartsSeen seen(session);
  Verdict verdict;
  bool stopped = false;  // a stop or a lost port ended the run early
  const auto write = [&](const SetRecord& want, SetSummary& s) {
    Target t;
    t.id = want.id;
    Step step;
    step.result = rcOk;
    std::uint8_t board = 0;
    // A file that records the set's MAC names a display, not just an ID:
    // a replaced display or another chain is not written to unasked.
    if (want.mac && !ignoreMac) {
      step = session.Run(Command::GetMac, t);
      if (step.Ok() && MacFromReply(step.reply.data()) != *want.mac) {
        s.result = "refused";
        s.failure = "ID " + std::to_string(want.id) + " has MAC " +
                    MacText(MacFromReply(step.reply.data())) + ", the file says " +
                    MacText(*want.mac) + "; not written (--ignore-mac writes it anyway)";
        verdict.Difference();
        return false;
      }
    }
    // Each part is read first and written only where it differs: writing
    // a module's settings is not free (its network may restart), so a
    // second apply of the same file writes nothing.
    if (step.Ok() && want.network) {
      step = session.Run(Command::GetIp, t);
      if (step.Ok() && FromOctets(NetworkFromReply(step.reply.data())) == *want.network) {
        s.network = "same";  // already held: not written
      } else if (step.Ok()) {
        t.octets = ToOctets(*want.network);
        step = WriteAndReadBack(session, Command::SetIp, Command::GetIp, t, "network", s);
        if (step.Ok()) {
          CompareNetwork(s, *want.network, FromOctets(NetworkFromReply(step.reply.data())));
          if (s.network == "same") s.network = "ok";  // written and read back alike
        }
      }
    }
    for (std::size_t b = 0; b < want.boards.size() && step.Ok(); ++b) {
      t.board = board = want.boards[b].board;
      t.level = want.boards[b].level;
      step = session.Run(Command::GetAdjust, t);
      if (!step.Ok()) break;
      const AdjustLevels held = AdjustFromReply(step.reply.data());
      if (KindLevel(board, held) == t.level && OtherLevel(board, held) == 0) {
        ++s.boardsSame;
        continue;
      }
      step = WriteAndReadBack(session, Command::SetAdjust, Command::GetAdjust, t,
                              "board " + std::to_string(board), s);
      if (!step.Ok()) break;
      s.boardsSame += CompareBoard(s, want.boards[b], AdjustFromReply(step.reply.data()));
    }
    const bool ends = Conclude(s, step, verdict, "ok");
    if (s.result == "ok") s.result = s.written.empty() ? "unchanged" : "changed";
    if (!step.Ok()) {
      s.failedPart = PartName(step, board);
      if (!s.unverified.empty()) s.result = kWrittenNotVerified;
      else if (!s.written.empty()) s.result = "partly written";
      else if (step.interrupted) s.result = "not tried";
    }
    return ends;
  };
  const std::vector<SetSummary> summaries =
      EachSet(ctx, *wall, {"apply", "not tried", true}, write, &stopped);
  SaySummary(ctx, file, summaries, "");
  AddPartsSeen(ctx, *wall, seen, true);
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
  if (verdict.code != kExitOk) return ctx.Fail(verdict.code, count + "; not every set was written and verified");
  ctx.Human() << "Every set holds what " << file << " says.\n";
  return kExitOk;
}

// ------------------------------------------------------------ plan

// The plan's options: the five addresses, the IDs and the output file.
struct PlanOptions {
  AddressOptions addresses{
      {"--base", "--mask", "--gateway", "--dns0", "--dns1"},
      {"IP address of the lowest ID", "subnet mask", "gateway (0.0.0.0: none)",
       "first DNS server", "second DNS server"}};
  std::string ids = "1-9";
  std::string output;
  std::vector<std::string> site;  // PORT=IDS, one per line of a site plan
};

// A site plan: the count goes on from wall to wall, in the order given, and
// no address may repeat anywhere on the site.
int RunSitePlan(RunContext& ctx, const PlanOptions& a, const PlanRequest& first) {
  Site site;
  PlanRequest request = first;
  std::vector<PortName> ports;
  for (const std::string& item : a.site) {
    const auto eq = item.find('=');
    if (eq == std::string::npos || eq == 0)
      return ctx.Fail(kExitUsage, "--site " + ShownText(item) + ": give PORT=IDS, like COM1=1-9");
    std::string why;
    const auto port = ResolvedPort(item.substr(0, eq), &why);
    if (!port) return ctx.Fail(kExitUsage, "--site: " + why);
    for (const PortName& earlier : ports)
      if (earlier.key == port->key)
        return ctx.Fail(kExitUsage, "--site " + item + ": port " + earlier.shown +
                                        " is given twice; give each line once with all its IDs");
    ports.push_back(*port);
    const auto ids = ParseIdList(item.substr(eq + 1), &why);
    if (!ids) return ctx.Fail(kExitUsage, "--site " + item + ": " + why);
    request.ids = *ids;
    const auto wall = MakePlan(request, &why);
    if (!wall) return ctx.Fail(kExitUsage, "plan refused at " + item + ": " + why);
    site.lines.push_back({port->shown, wall->sets});
    request.base = wall->sets.back().network->ip + 1;
  }
  if (const auto problems = SiteProblems(site); !problems.empty())
    return ctx.Fail(kExitUsage, "plan refused: " + problems.front());
  const std::string text = SiteText(site);
  if (a.output.empty() || a.output == "-") {
    if (ctx.options.json)
      ctx.doc["site"] = json::parse(text);
    else
      ctx.console.out << text;
    return kExitOk;
  }
  if (const int c = WriteOutput(ctx, a.output, text); c != kExitOk) return c;
  ctx.doc["file"] = a.output;
  std::ostream& o = ctx.Human();
  std::size_t width = 4;
  for (const SiteLine& l : site.lines) width = std::max(width, l.port.size());
  o << Padded("PORT", width + 2) << "ID  IP ADDRESS\n";
  for (const SiteLine& l : site.lines)
    for (const SetRecord& s : l.sets)
      o << Padded(l.port, width + 2) << IdColumn(s.id) << AddressText(s.network->ip) << "\n";
  o << "Wrote " << a.output << "; check it with `corvant apply --dry-run " << a.output << "`.\n";
  return kExitOk;
}

int RunPlan(RunContext& ctx, const PlanOptions& a) {
  NetworkSettings given;
  int count = 0;
  if (const int c = a.addresses.Read(ctx, &given, &count)) return c;
  PlanRequest request;
  request.base = given.ip;
  request.mask = given.mask;
  request.gateway = given.gateway;
  request.dns0 = given.dns0;
  request.dns1 = given.dns1;
  if (!a.site.empty()) return RunSitePlan(ctx, a, request);
  std::string why;
  const auto ids = ParseIdList(a.ids, &why);
  if (!ids) return ctx.Fail(kExitUsage, "--ids: " + why);
  request.ids = *ids;
  const auto wall = MakePlan(request, &why);
  if (!wall) return ctx.Fail(kExitUsage, "plan refused: " + why);

  const std::string text = WallText(*wall);
  json sets = json::array();
  for (const SetRecord& s : wall->sets)
    sets.push_back({{"id", s.id}, {"ip", AddressText(s.network->ip)}});
  ctx.doc["sets"] = sets;
  if (a.output.empty()) {
    if (ctx.options.json)
      ctx.doc["wall"] = json::parse(text);
    else
      ctx.console.out << text;
    return kExitOk;
  }
  if (const int c = WriteOutput(ctx, a.output, text); c != kExitOk) return c;
  if (a.output == "-") return kExitOk;
  ctx.doc["file"] = a.output;
  std::ostream& o = ctx.Human();
  o << "ID  IP ADDRESS\n";
  for (const SetRecord& s : wall->sets) o << IdColumn(s.id) << AddressText(s.network->ip) << "\n";
  o << "mask " << AddressText(request.mask) << ", gateway " << AddressText(request.gateway)
    << ", DNS " << AddressText(request.dns0) << " and " << AddressText(request.dns1) << "\n"
    << "Wrote " << a.output << "; check it with `corvant apply --dry-run " << a.output << "`.\n";
  return kExitOk;
}

// Reads the --ids list a census or a snapshot takes, then runs it.
int WithIds(RunContext& ctx, const std::string& text,
            const std::function<int(const std::vector<std::uint8_t>&)>& run) {
  std::string why;
  const auto ids = ParseIdList(text, &why);
  if (!ids) return ctx.Fail(kExitUsage, "--ids: " + why);
  return run(*ids);
}

}  // namespace

// ------------------------------------------------------------ the options

void SetupScan(CLI::App& app, Chosen& chosen) {
  auto* sub =
      app.add_subcommand("scan", "census of the chain: version and MAC of every Global ID");
  const auto ids = std::make_shared<std::string>("1-9");
  sub->add_option("--ids", *ids, "Global IDs to ask, like 1-9 or 2,5 (default 1-9)");
  WhenChosen(*sub, chosen, IdUse::CoversSeveral, [ids](RunContext& ctx) {
    return WithIds(ctx, *ids, [&](const auto& list) { return RunScan(ctx, list); });
  });
}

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

void SetupDiff(CLI::App& app, Chosen& chosen) {
  const auto file = std::make_shared<std::string>();
  auto* sub = app.add_subcommand("diff", "compare the live wall with a wall file");
  sub->add_option("FILE", *file, "wall file to compare with")->required();
  WhenChosen(*sub, chosen, IdUse::CoversSeveral,
             [file](RunContext& ctx) { return RunDiff(ctx, *file); }, {}, SiteUse::Reads, file);
}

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

void SetupPlan(CLI::App& app, Chosen& chosen) {
  const auto o = std::make_shared<PlanOptions>();
  auto* sub = app.add_subcommand(
      "plan",
      "make an address plan: one IP per ID counted up from --base, checked, as a wall file");
  o->addresses.AddTo(*sub, true);
  sub->add_option("--ids", o->ids, "Global IDs, like 1-9 or 2,5 (default 1-9)");
  sub->add_option("-o,--output", o->output, "write the plan here (default: stdout)");
  sub->add_option("--site", o->site,
                  "PORT=IDS, once per line: a site plan, the count going on from line to line")
      ->allow_extra_args(false);
  WhenChosen(*sub, chosen, IdUse::NotApplicable,
             [o](RunContext& ctx) { return RunPlan(ctx, *o); });
}

}  // namespace corvant::cli
