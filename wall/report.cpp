// The report's model: each line's snapshot matched set by set against its
// plan, and the addresses two sets share.
#include "wall/report.h"

#include <algorithm>
#include <map>

#include "commands/operations.h"

namespace corvant::wall {

namespace {

// The result points into `wall`, so it holds only while that wall's set list stays unchanged. Of
// two records with one ID the first wins.
const SetRecord* FindSet(const Wall& wall, std::uint8_t id) {
  for (const SetRecord& s : wall.sets)
    if (s.id == id) return &s;
  return nullptr;
}

// An empty result is what lets StateOf go past Failed.
std::vector<std::string> Missing(const SetRecord& s) {
  std::vector<std::string> missing;
  if (!s.version) missing.push_back("firmware version");
  if (!s.mac) missing.push_back("MAC address");
  if (!s.network) missing.push_back("network settings");
  std::string boards;
  for (std::uint8_t b = 1; b <= 8; ++b)
    if (!FindBoard(s, b)) boards += (boards.empty() ? "" : ", ") + std::to_string(b);
  // The text's length tells one board from several: boards end at 8, so a lone number is one
  // digit. "3" has size 1, "3, 7" has size 4.
  if (!boards.empty())
    missing.push_back((boards.size() == 1 ? "level of board " : "levels of boards ") + boards);
  return missing;
}

// Only values both records hold are compared. One the plan leaves open is no difference, and one
// the set lacks is left to Missing.
std::vector<FieldDifference> Compare(const SetRecord& planned, const SetRecord& found) {
  std::vector<FieldDifference> d;
  if (planned.version && found.version && *planned.version != *found.version)
    d.push_back({"Firmware version", *planned.version, *found.version});
  if (planned.mac && found.mac && *planned.mac != *found.mac)
    d.push_back({"MAC address", MacText(*planned.mac), MacText(*found.mac)});
  // kNetworkNames and kNetworkFields are read by one index, so their orders must stay in step, or
  // a value would be reported under another setting's name.
  if (planned.network && found.network)
    for (std::size_t i = 0; i < kNetworkFields.size(); ++i) {
      const Ipv4 want = (*planned.network).*kNetworkFields[i].member;
      const Ipv4 have = (*found.network).*kNetworkFields[i].member;
      if (want != have) d.push_back({kNetworkNames[i], AddressText(want), AddressText(have)});
    }
  // Driven by the plan's boards: a level found on a board the plan does not mention raises
  // nothing.
  for (const BoardLevel& want : planned.boards)
    if (const BoardLevel* have = FindBoard(found, want.board); have && have->level != want.level)
      d.push_back({BoardLevelName(want.board), std::to_string(want.level),
                   std::to_string(have->level)});
  return d;
}

// The IDs a line found or planned, ascending, each once.
std::vector<std::uint8_t> IdsOf(const SnapshotLine& line) {
  std::vector<std::uint8_t> ids;
  for (const SetRecord& s : line.wall.sets) ids.push_back(s.id);
  if (line.plan)
    for (const SetRecord& s : line.plan->sets) ids.push_back(s.id);
  // std::unique drops only equal neighbours, so the sort must come first. Found 3, 1 and planned
  // 1, 2 become 1, 1, 2, 3 and then 1, 2, 3.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// A set that answered: what it lacks comes first, then what the plan says of it.
SetState StateOf(const ReportSet& set, bool linePlanned) {
  // A set that lacks something is Failed even when its other values differ from the plan; those
  // differences stay in the set and the page still shows them.
  if (!set.missing.empty()) return SetState::Failed;
  if (!linePlanned) return SetState::Recorded;
  if (!set.planned) return SetState::NotPlanned;
  return set.differences.empty() ? SetState::AsPlanned : SetState::Differs;
}

ReportSet CompareSet(const SnapshotLine& line, std::uint8_t id) {
  ReportSet set;
  set.id = id;
  if (const SetRecord* f = FindSet(line.wall, id)) set.found = *f;
  if (line.plan)
    if (const SetRecord* p = FindSet(*line.plan, id)) set.planned = *p;
  // The ID comes from IdsOf, so a set that was not found must be in the plan, hence Silent. The
  // early return also keeps the empty `set.found` from being dereferenced below.
  if (!set.found) {
    set.state = SetState::Silent;
    return set;
  }
  set.missing = Missing(*set.found);
  if (set.planned) set.differences = Compare(*set.planned, *set.found);
  set.state = StateOf(set, line.plan.has_value());
  return set;
}

ReportLine CompareLine(const SnapshotLine& line) {
  ReportLine rl;
  rl.port = line.port;
  for (const std::uint8_t id : IdsOf(line)) rl.sets.push_back(CompareSet(line, id));
  return rl;
}

// The sets that hold each address, with the index of their line.
using Holders = std::map<std::string, std::vector<std::pair<std::size_t, ReportSet*>>>;

// "ID 3"; with several lines "COM4 ID 3", as a note names another set.
std::string HolderName(const Report& r, std::size_t line, const ReportSet& set) {
  const std::string id = "ID " + std::to_string(set.id);
  if (r.lines.size() <= 1) return id;
  const std::string& port = r.lines[line].port;
  return (port.empty() ? "another line" : port) + " " + id;
}

// Each set of an address that others hold too gets a note naming them.
void NoteShared(const Report& r, Holders& holders, const std::string& what) {
  for (auto& [value, list] : holders) {
    if (list.size() < 2) continue;
    // The sets are told apart by pointer, not by ID, since two lines may use the same ID. If IDs
    // 2, 5 and 7 of a one-line report share an IP address, set 2 gets "same IP address as ID 5, ID
    // 7".
    for (auto& [li, set] : list) {
      std::string others;
      for (auto& [lj, other] : list)
        if (other != set) others += (others.empty() ? "" : ", ") + HolderName(r, lj, *other);
      set->notes.push_back("same " + what + " as " + others);
    }
  }
}

// An address two sets share breaks a DHCP reservation, wherever they are.
void FlagSharedAddresses(Report& r) {
  // The maps keep pointers to the sets inside `r`, so no line or set may be added or removed until
  // both NoteShared calls are done.
  Holders macs, ips;
  for (std::size_t li = 0; li < r.lines.size(); ++li)
    for (ReportSet& s : r.lines[li].sets) {
      // A silent set has only planned addresses, and those take no part in the check.
      if (!s.found) continue;
      if (s.found->mac) macs[MacText(*s.found->mac)].push_back({li, &s});
      if (s.found->network) ips[AddressText(s.found->network->ip)].push_back({li, &s});
    }
  NoteShared(r, macs, "MAC address");
  NoteShared(r, ips, "IP address");
}

}  // namespace

std::string BoardLevelName(std::uint8_t board) {
  return "Board " + std::to_string(board) + " (" + (IsQiBoard(board) ? "QI" : "IF") + ") level";
}

const BoardLevel* FindBoard(const SetRecord& set, std::uint8_t board) {
  for (const BoardLevel& b : set.boards)
    if (b.board == board) return &b;
  return nullptr;
}

std::string Plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

const char* StateText(SetState state) {
  switch (state) {
    case SetState::Recorded: return "recorded";
    case SetState::AsPlanned: return "as planned";
    case SetState::Differs: return "differs from the plan";
    case SetState::NotPlanned: return "not in the plan";
    case SetState::Silent: return "silent";
    case SetState::Failed: return "failed";
  }
  return "?";
}

std::size_t Report::Count(SetState state) const {
  std::size_t n = 0;
  for (const ReportLine& l : lines)
    for (const ReportSet& s : l.sets) n += s.state == state;
  return n;
}

std::size_t Report::SetCount() const {
  std::size_t n = 0;
  for (const ReportLine& l : lines) n += l.sets.size();
  return n;
}

std::string Report::Summary() const {
  std::string s = Plural(SetCount(), "set", "sets");
  const auto add = [&](std::size_t n, const std::string& what) {
    if (n > 0) s += ", " + std::to_string(n) + " " + what;
  };
  // The first count is printed even at zero, the later ones only above it. Without a plan, three
  // sets of which one failed give "3 sets, 2 read completely, 1 failed".
  if (hasPlan) {
    s += ", " + std::to_string(Count(SetState::AsPlanned)) + " as planned";
    const std::size_t differ = Count(SetState::Differs);
    add(differ, differ == 1 ? "differs from the plan" : "differ from the plan");
    add(Count(SetState::NotPlanned), "not in the plan");
    add(Count(SetState::Silent), "silent");
  } else {
    s += ", " + std::to_string(Count(SetState::Recorded)) + " read completely";
  }
  add(Count(SetState::Failed), "failed");
  // Counts sets, not notes: a set that shares both its MAC and its IP address adds one.
  std::size_t shared = 0;
  for (const ReportLine& l : lines)
    for (const ReportSet& set : l.sets) shared += !set.notes.empty();
  add(shared, "sharing an address");
  return s;
}

Report BuildReport(const SnapshotSite& site) {
  Report r;
  r.name = site.name;
  r.taken = site.taken;
  r.source = site.source;
  r.planSource = site.planSource;
  for (const SnapshotLine& line : site.lines) {
    r.hasPlan = r.hasPlan || line.plan.has_value();
    r.lines.push_back(CompareLine(line));
  }
  // Runs once all lines are in, as an address may be shared between lines.
  FlagSharedAddresses(r);
  return r;
}

}  // namespace corvant::wall
