/*
 * Turns a recorded snapshot, alone or set against a plan, into an HTML page or a CSV table.
 * SetupReport binds the options and hands control to RunReport, which reads the files, has
 * MatchLines pair their lines by port, and passes the paired lines to BuildReport. BuildReport
 * settles the state, gaps, differences and shared addresses of the sets once; the page, the
 * summary and the JSON document show those results and do not judge again. The CSV is the
 * exception: it is written straight from the paired lines. Pairing must come before building,
 * because a line with no plan and a line with an empty plan lead to different states.
 */
#include "tools/cli/report.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

#include "commands/operations.h"
#include "tools/cli/command_setup.h"
#include "tools/cli/port_name.h"
#include "tools/cli/run_context.h"

namespace corvant::cli {

using json = nlohmann::ordered_json;

namespace {

constexpr const char* kMissing = "\xE2\x80\x94";  // an em dash: nothing recorded

// Just 1 takes the singular: 1 gives "1 set", while 0 gives "0 sets".
std::string Plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The result becomes part of the difference names that Compare writes and SetCard looks up, so
// both must get it from here.
std::string BoardKind(std::uint8_t board) { return IsQiBoard(board) ? "QI" : "IF"; }

// Gives the first entry for the board, or null when there is none. The pointer leads into
// `set.boards` and lasts only as long as that vector is left unchanged.
const BoardLevel* FindBoard(const SetRecord& set, std::uint8_t board) {
  for (const BoardLevel& b : set.boards)
    if (b.board == board) return &b;
  return nullptr;
}

// The first set with the ID wins. Should a wall hold the same ID twice, the page shows the first
// one, while ReportCsv, which does not look up by ID, writes a row for both.
const SetRecord* FindSet(const Wall& wall, std::uint8_t id) {
  for (const SetRecord& s : wall.sets)
    if (s.id == id) return &s;
  return nullptr;
}

// The names the page uses for the five network settings, in their order.
constexpr const char* kNetworkNames[] = {"IP address", "Subnet mask", "Gateway", "DNS 0", "DNS 1"};

// Names the readings a found set lacks, in words ready for the page. BuildReport treats a
// non-empty result as Failed, so adding a reading here also makes sets without it count as failed.
std::vector<std::string> Missing(const SetRecord& s) {
  std::vector<std::string> missing;
  if (!s.version) missing.push_back("firmware version");
  if (!s.mac) missing.push_back("MAC address");
  if (!s.network) missing.push_back("network settings");
  std::string boards;
  for (std::uint8_t b = 1; b <= 8; ++b)
    if (!FindBoard(s, b)) boards += (boards.empty() ? "" : ", ") + std::to_string(b);
  // The length of the text tells one board from several, since the numbers 1 to 8 are one
  // character each: "3" has length 1 and gives "level of board 3", "3, 5" has length 4 and gives
  // "levels of boards 3, 5". A two-digit board number would break this.
  if (!boards.empty())
    missing.push_back((boards.size() == 1 ? "level of board " : "levels of boards ") + boards);
  return missing;
}

// Compares just what both sides hold: a value the plan leaves out, or one that was not read, is no
// difference here. The names given to the differences are also keys, because SetCard finds the
// cell to mark by the same text; reword one here and its cell is no longer marked.
std::vector<FieldDifference> Compare(const SetRecord& planned, const SetRecord& found) {
  std::vector<FieldDifference> d;
  if (planned.version && found.version && *planned.version != *found.version)
    d.push_back({"Firmware version", *planned.version, *found.version});
  if (planned.mac && found.mac && *planned.mac != *found.mac)
    d.push_back({"MAC address", MacText(*planned.mac), MacText(*found.mac)});
  // The name is taken by the same index as the field, so kNetworkNames must keep the order and the
  // length of kNetworkFields.
  if (planned.network && found.network)
    for (std::size_t i = 0; i < kNetworkFields.size(); ++i) {
      const Ipv4 want = (*planned.network).*kNetworkFields[i].member;
      const Ipv4 have = (*found.network).*kNetworkFields[i].member;
      if (want != have) d.push_back({kNetworkNames[i], AddressText(want), AddressText(have)});
    }
  // Goes by the plan's boards. A planned board with no level found is left to Missing, and a found
  // board the plan does not mention is passed over.
  for (const BoardLevel& want : planned.boards)
    if (const BoardLevel* have = FindBoard(found, want.board); have && have->level != want.level)
      d.push_back({"Board " + std::to_string(want.board) + " (" + BoardKind(want.board) + ") level",
                   std::to_string(want.level), std::to_string(have->level)});
  return d;
}

// "2024-05-14T10:12:40+0200" as "2024-05-14 10:12:40 (UTC+02:00)"; any other
// text as it is.
std::string TakenText(const std::string& taken) {
  int y, mo, d, h, mi, s, n = 0;
  char sign = 0;
  unsigned zh = 0, zm = 0;
  // The widths split "+0200" into '+', 02 and 00. The position stored by %n is not counted among
  // the 9 conversions; it must be 24, which shows that the pattern used up the whole text and did
  // not stop early.
  if (taken.size() == 24 &&
      std::sscanf(taken.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%2u%2u%n", &y, &mo, &d, &h, &mi, &s,
                  &sign, &zh, &zm, &n) == 9 &&
      n == 24 && (sign == '+' || sign == '-')) {
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d (UTC%c%02u:%02u)", y, mo, d, h,
                  mi, s, sign, zh, zm);
    return text;
  }
  return taken;
}

// ------------------------------------------------------------ the page

constexpr const char* kStyle = R"css(
@page { size: A4; margin: 12mm; }
* { box-sizing: border-box; }
html { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
body { margin: 0; background: #e9ecef; color: #1f2933;
  font: 10pt/1.35 "Liberation Sans", Arial, Helvetica, sans-serif; }
.sheet { width: 210mm; margin: 8mm auto; padding: 12mm; background: #fff;
  box-shadow: 0 1px 4px rgba(0,0,0,.18); }
.kicker { margin: 0; font-size: 8.5pt; letter-spacing: .12em; text-transform: uppercase;
  color: #52606d; }
h1 { margin: 1mm 0 3mm; font-size: 19pt; font-weight: bold; }
h2 { margin: 7mm 0 2.5mm; font-size: 12.5pt; border-bottom: 0.4mm solid #1f2933;
  padding-bottom: 1mm; break-after: avoid; }
h2 .count { float: right; font-size: 9pt; font-weight: normal; color: #52606d; padding-top: 1mm; }
.facts { display: grid; grid-template-columns: auto 1fr; gap: .6mm 5mm; margin: 0 0 4mm;
  font-size: 9pt; }
.facts dt { color: #52606d; }
.facts dd { margin: 0; }
.summary { margin: 0; padding: 2.5mm 4mm; font-size: 11.5pt; font-weight: bold;
  border: 0.3mm solid; border-left-width: 2mm; border-radius: 1mm; }
.summary.good { background: #e6f4ea; border-color: #1e7b3a; color: #14532d; }
.summary.attention { background: #fdf1de; border-color: #b45309; color: #7c2d12; }
.summary .verdict { display: block; font-size: 9pt; font-weight: normal; margin-top: .5mm; }
.grid { display: grid; grid-template-columns: repeat(3, 1fr); gap: 3mm; }
.set { border: 0.3mm solid #9aa5b1; border-top-width: 1.6mm; border-radius: 1mm;
  padding: 2mm 2.5mm 2.5mm; break-inside: avoid; page-break-inside: avoid; }
.set header { display: flex; justify-content: space-between; align-items: baseline;
  margin-bottom: 1.5mm; }
.set .id { font-size: 13pt; font-weight: bold; }
.badge { font-size: 7.5pt; font-weight: bold; text-transform: uppercase; letter-spacing: .04em;
  padding: .4mm 1.6mm; border-radius: 2mm; border: 0.25mm solid; }
.recorded { border-color: #52606d; } .recorded .badge { color: #323f4b; background: #eef1f4; }
.asplanned { border-color: #1e7b3a; } .asplanned .badge { color: #14532d; background: #e6f4ea; }
.differs { border-color: #c2410c; } .differs .badge { color: #7c2d12; background: #fdf1de; }
.notplanned { border-color: #a16207; } .notplanned .badge { color: #713f12; background: #fef6d8; }
.silent { border-color: #9f1239; border-style: dashed; background: #fcf4f6; }
.silent .badge { color: #881337; background: #fde4ea; }
.failed { border-color: #b91c1c; background: #fdf5f5; }
.failed .badge { color: #fff; background: #b91c1c; border-color: #b91c1c; }
table { border-collapse: collapse; width: 100%; }
.fields th { text-align: left; font-weight: normal; color: #52606d; font-size: 8pt;
  padding: .25mm 2mm .25mm 0; white-space: nowrap; vertical-align: top; width: 1%; }
.fields td { font: 8.5pt/1.3 "Liberation Mono", "Courier New", monospace; padding: .25mm 0;
  overflow-wrap: anywhere; }
td.diff, .levels td.diff { background: #fde3c4; font-weight: bold; }
.planned-value { display: block; font: 7.5pt "Liberation Sans", Arial, sans-serif;
  color: #7c2d12; font-weight: normal; }
.levels { margin-top: 1.8mm; table-layout: fixed; }
.levels th, .levels td { border: 0.25mm solid #cbd2d9; text-align: center; padding: .3mm 0;
  font-size: 8pt; }
.levels thead th { background: #f3f5f7; color: #52606d; font-weight: normal; }
.levels td { font-family: "Liberation Mono", "Courier New", monospace; }
.plan-only caption { caption-side: top; text-align: left; font-size: 7.5pt; color: #881337;
  font-weight: bold; padding-bottom: .4mm; }
.plan-only td { color: #52606d; font-style: italic; }
.words { margin: 1.8mm 0 0; padding: 0; list-style: none; font-size: 8pt; }
.words li { margin-top: .6mm; padding-left: 2.5mm; text-indent: -2.5mm; }
.words .what { font-weight: bold; }
.note { color: #7c2d12; }
footer { margin-top: 7mm; padding-top: 2mm; border-top: 0.25mm solid #cbd2d9; font-size: 7.5pt;
  color: #52606d; }
@media print {
  /* Tighter on paper, so a wall of nine sets fits one A4 page. */
  body { background: #fff; font-size: 9pt; }
  .sheet { width: auto; margin: 0; padding: 0; box-shadow: none; }
  h1 { font-size: 17pt; margin-bottom: 2mm; }
  h2 { margin-top: 4.5mm; }
  .facts { margin-bottom: 3mm; }
  .grid { gap: 2.5mm; }
  .set { padding: 1.5mm 2.2mm 2mm; }
  .set header { margin-bottom: 1mm; }
  .fields td { line-height: 1.2; }
  .levels { margin-top: 1.2mm; }
  footer { margin-top: 4mm; }
}
)css";

// These names are the selectors in kStyle, so a class renamed here must be renamed there too. The
// return after the switch covers a value outside the enumerators.
const char* StateClass(SetState state) {
  switch (state) {
    case SetState::Recorded: return "recorded";
    case SetState::AsPlanned: return "asplanned";
    case SetState::Differs: return "differs";
    case SetState::NotPlanned: return "notplanned";
    case SetState::Silent: return "silent";
    case SetState::Failed: return "failed";
  }
  return "recorded";
}

// A value cell; marked, and the planned value given in words, when it differs.
std::string Cell(const std::string& value, const ReportSet& set, const std::string& what,
                 const char* tag = "td") {
  // The lookup is by exact name, so `what` must be spelled as Compare spells it. A silent set has
  // no differences and gets plain cells. The value and the planned text are escaped here, `tag` is
  // not, so callers pass values raw and give a plain element name.
  for (const FieldDifference& d : set.differences)
    if (d.what == what)
      return std::string("<") + tag + " class=\"diff\">" + HtmlText(value) +
             "<span class=\"planned-value\">planned " + HtmlText(d.planned) + "</span></" + tag +
             ">";
  return std::string("<") + tag + ">" + HtmlText(value) + "</" + tag + ">";
}

// Appends one card to `h`: the badge, the fields, the board levels if the set was found, and then
// the findings in words.
void SetCard(std::string& h, const ReportSet& set) {
  const SetState state = set.state;
  std::string badge = StateText(state);
  // Turns the first letter into a capital by its distance from 'a', so "silent" becomes "Silent".
  // This relies on the state texts starting with a lower-case ASCII letter.
  badge[0] = static_cast<char>(badge[0] - 'a' + 'A');
  h += "<article class=\"set " + std::string(StateClass(state)) + "\">\n<header><span class=\"id\">ID " +
       std::to_string(set.id) + "</span><span class=\"badge\">" + HtmlText(badge) +
       "</span></header>\n";
  // A silent set shows what it should hold, so the page still says where it belongs.
  const SetRecord* shown = set.found ? &*set.found : set.planned ? &*set.planned : nullptr;
  // BuildReport takes its IDs from the wall and the plan, so a set that was not found has a
  // planned record to show under this caption.
  const bool planShown = !set.found;
  h += planShown ? "<table class=\"fields plan-only\"><caption>Planned, not found</caption>\n"
                 : "<table class=\"fields\">\n";
  // The label does double duty as the heading and as the name Cell looks up among the differences.
  // It goes into the markup unescaped, so it must be fixed text without special characters.
  const auto row = [&](const char* label, const std::string& value) {
    h += std::string("<tr><th>") + label + "</th>" + Cell(value, set, label) + "</tr>\n";
  };
  row("Firmware version", shown && shown->version ? *shown->version : kMissing);
  row("MAC address", shown && shown->mac ? MacText(*shown->mac) : kMissing);
  // The network settings are one optional record: they are all shown, or all five rows carry the
  // dash.
  for (std::size_t i = 0; i < kNetworkFields.size(); ++i)
    row(kNetworkNames[i], shown && shown->network
                              ? AddressText((*shown->network).*kNetworkFields[i].member)
                              : kMissing);
  h += "</table>\n";
  // A silent set gets no level table, so its planned levels do not appear; the plan-only table
  // above is limited to the version and the addresses.
  if (set.found) {
    h += "<table class=\"levels\">\n<thead><tr>"
         "<th colspan=\"4\">QI boards</th><th colspan=\"4\">IF boards</th></tr>\n<tr>";
    for (int b = 1; b <= 8; ++b) h += "<th>" + std::to_string(b) + "</th>";
    h += "</tr></thead>\n<tbody><tr>";
    for (std::uint8_t b = 1; b <= 8; ++b) {
      const BoardLevel* l = FindBoard(*set.found, b);
      // Builds the name exactly as Compare does, for example "Board 5 (IF) level". If the two
      // spellings drift apart, a differing level loses its mark.
      const std::string what = "Board " + std::to_string(b) + " (" + BoardKind(b) + ") level";
      const bool differs = std::any_of(set.differences.begin(), set.differences.end(),
                                       [&](const FieldDifference& d) { return d.what == what; });
      // A level cell is too narrow for the planned value, so it gets the mark alone and the
      // planned level follows in the word list below. A board without a reading shows the dash,
      // not 0, which is a real level.
      h += std::string(differs ? "<td class=\"diff\">" : "<td>") +
           (l ? std::to_string(l->level) : kMissing) + "</td>";
    }
    h += "</tr></tbody></table>\n";
  }
  // Everything the colours say, said again in words.
  std::string words;
  if (state == SetState::Silent)
    words += "<li>No answer: the plan has this set, the snapshot does not.</li>\n";
  if (state == SetState::NotPlanned)
    words += "<li>The plan has no set with this ID.</li>\n";
  // Gaps and differences can appear on the same card: a failed set keeps the differences found in
  // the fields that were read.
  if (!set.missing.empty()) {
    std::string list;
    for (const std::string& m : set.missing) list += (list.empty() ? "" : ", ") + m;
    words += "<li><span class=\"what\">Not read:</span> " + HtmlText(list) + "</li>\n";
  }
  for (const FieldDifference& d : set.differences)
    words += "<li><span class=\"what\">" + HtmlText(d.what) + ":</span> found " +
             HtmlText(d.found) + ", planned " + HtmlText(d.planned) + "</li>\n";
  for (const std::string& n : set.notes)
    words += "<li class=\"note\"><span class=\"what\">Check:</span> " + HtmlText(n) + "</li>\n";
  // With nothing to say the list is left out, so a set in order has no empty list under its
  // tables.
  if (!words.empty()) h += "<ul class=\"words\">\n" + words + "</ul>\n";
  h += "</article>\n";
}

// A note alone is enough to spoil the verdict: a set that is as planned but shares its address
// still needs attention. A report without sets counts as good.
bool AllGood(const Report& r) {
  for (const ReportLine& l : r.lines)
    for (const ReportSet& s : l.sets)
      if ((s.state != SetState::AsPlanned && s.state != SetState::Recorded) || !s.notes.empty())
        return false;
  return true;
}

}  // namespace

// These words appear on the page's badges and as "state" in the JSON document, so a change of
// wording reaches those who read either. SetCard needs a lower-case first letter.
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

// Adds the comparison itself, which counts as 1 when the state matches and 0 when it does not.
std::size_t Report::Count(SetState state) const {
  std::size_t n = 0;
  for (const ReportLine& l : lines)
    for (const ReportSet& s : l.sets) n += s.state == state;
  return n;
}

// Counts silent sets as well: three sets found plus one that is only planned make 4.
std::size_t Report::SetCount() const {
  std::size_t n = 0;
  for (const ReportLine& l : lines) n += l.sets.size();
  return n;
}

// Gives one line such as "9 sets, 7 as planned, 1 differs from the plan, 1 silent". The number as
// planned, or read completely when there is no plan, is given even at 0; the other parts appear
// only when they count something.
std::string Report::Summary() const {
  std::string s = Plural(SetCount(), "set", "sets");
  const auto add = [&](std::size_t n, const std::string& what) {
    if (n > 0) s += ", " + std::to_string(n) + " " + what;
  };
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
  // Sharing an address is a note and not a state, so these sets are already counted above. The
  // parts can therefore add up to more than the total.
  std::size_t shared = 0;
  for (const ReportLine& l : lines)
    for (const ReportSet& set : l.sets) shared += !set.notes.empty();
  add(shared, "sharing an address");
  return s;
}

// Works in two passes. The first settles each set by itself from its line's wall and plan; the
// second looks for shared addresses across the whole site, which needs all the sets in their final
// place.
Report BuildReport(const SnapshotSite& site) {
  Report r;
  r.name = site.name;
  r.taken = site.taken;
  r.source = site.source;
  r.planSource = site.planSource;
  for (const SnapshotLine& line : site.lines) {
    // One line with a plan makes this true for the whole report, even if that plan is empty.
    r.hasPlan = r.hasPlan || line.plan.has_value();
    ReportLine rl;
    rl.port = line.port;
    // Collects the IDs of both sides, so sets that are only planned get an entry too. Found 1, 2
    // and planned 2, 3 give 1, 2, 2, 3 after sorting, and then 1, 2, 3.
    std::vector<std::uint8_t> ids;
    for (const SetRecord& s : line.wall.sets) ids.push_back(s.id);
    if (line.plan)
      for (const SetRecord& s : line.plan->sets) ids.push_back(s.id);
    std::sort(ids.begin(), ids.end());
    // std::unique drops only equal neighbours, so the sort above has to come first.
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    for (const std::uint8_t id : ids) {
      ReportSet set;
      set.id = id;
      if (const SetRecord* f = FindSet(line.wall, id)) set.found = *f;
      if (line.plan)
        if (const SetRecord* p = FindSet(*line.plan, id)) set.planned = *p;
      // With no found record there is nothing to compare, so a silent set keeps empty `missing`
      // and `differences`.
      if (!set.found) {
        set.state = SetState::Silent;
      } else {
        set.missing = Missing(*set.found);
        if (set.planned) set.differences = Compare(*set.planned, *set.found);
        // The order of the tests decides. A gap comes first, so a set read in part is Failed even
        // if the rest matches or its ID is not planned. The line's plan is tested before the
        // set's: no plan at all means Recorded, while a plan without this ID means NotPlanned.
        if (!set.missing.empty())
          set.state = SetState::Failed;
        else if (!line.plan)
          set.state = SetState::Recorded;
        else if (!set.planned)
          set.state = SetState::NotPlanned;
        else
          set.state = set.differences.empty() ? SetState::AsPlanned : SetState::Differs;
      }
      rl.sets.push_back(std::move(set));
    }
    r.lines.push_back(std::move(rl));
  }
  // An address two sets share breaks a DHCP reservation, wherever they are.
  const bool manyLines = r.lines.size() > 1;
  // Groups the found sets by the text of their address, with the line index beside each for naming
  // the port. The pointers lead into `r.lines`, so no line or set may be added or moved from here
  // until the notes are written.
  std::map<std::string, std::vector<std::pair<std::size_t, ReportSet*>>> macs, ips;
  for (std::size_t li = 0; li < r.lines.size(); ++li)
    for (ReportSet& s : r.lines[li].sets) {
      // A silent set has only planned addresses. They were not seen on the wall, so they cannot
      // clash with one that was.
      if (!s.found) continue;
      if (s.found->mac) macs[MacText(*s.found->mac)].push_back({li, &s});
      if (s.found->network) ips[AddressText(s.found->network->ip)].push_back({li, &s});
    }
  // Writes a note on both sides of a clash: if IDs 2 and 5 share a MAC address, 2 gets "same MAC
  // address as ID 5" and 5 gets "same MAC address as ID 2". With three owners, each names the
  // other two.
  const auto flag = [&](auto& owners, const std::string& what) {
    for (auto& [value, list] : owners) {
      if (list.size() < 2) continue;
      for (auto& [li, set] : list) {
        std::string others;
        for (auto& [lj, other] : list) {
          // Compares the pointers and not the IDs, since two lines may each have a set with the
          // same ID, and those must still name each other.
          if (other == set) continue;
          std::string name = "ID " + std::to_string(other->id);
          // An ID is unique only within its line, so with several lines the port goes in front of
          // it.
          if (manyLines) name = (r.lines[lj].port.empty() ? "another line" : r.lines[lj].port) +
                                " " + name;
          others += (others.empty() ? "" : ", ") + name;
        }
        set->notes.push_back("same " + what + " as " + others);
      }
    }
  };
  flag(macs, "MAC address");
  flag(ips, "IP address");
  return r;
}

// Makes text fit for element content and quoted attributes. Markup characters become entities,
// control characters and bytes that do not decode are written out as visible codes, and other
// characters are copied as they are. Call it once on raw text: a second pass would turn "&amp;"
// into "&amp;amp;".
std::string HtmlText(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  // `wide` picks four hex digits for a code above 0xFF and two for the rest, so the longest result
  // is six characters and fits the buffer.
  const auto visible = [&](unsigned code, bool wide) {
    char esc[12];
    std::snprintf(esc, sizeof esc, wide ? "\\u%04X" : "\\x%02X", code);
    s += esc;
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      switch (b) {
        case '&': s += "&amp;"; break;
        case '<': s += "&lt;"; break;
        case '>': s += "&gt;"; break;
        case '"': s += "&quot;"; break;
        case '\'': s += "&#39;"; break;
        default:
          // Tabs and line breaks count as control characters here too: a newline shows as \x0A and
          // does not break the line.
          if (b < 0x20 || b == 0x7F)
            visible(b, false);
          else
            s += static_cast<char>(b);
      }
      ++i;
      continue;
    }
    // A UTF-8 sequence: shortest form, no surrogates, at most U+10FFFF.
    const std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    // Keeps the value bits of the lead byte; the loop below shifts in six more per following byte.
    // For E2 80 94 the length is 3 and the code goes from 0x2 to 0x80 to 0x2014. A byte from 0x80
    // to 0xBF cannot lead and has length 0.
    unsigned code = len == 4 ? b & 0x07u : len == 3 ? b & 0x0Fu : b & 0x1Fu;
    // Checks the length before the loop reads ahead, so a sequence cut off at the end of the text
    // is refused without reading past it.
    bool ok = len != 0 && i + len <= text.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      ok = (c & 0xC0) == 0x80;
      code = (code << 6) | (c & 0x3Fu);
    }
    // The least code that needs each length, indexed by length. C0 AF decodes to 0x2F, which is
    // below 0x80 and belongs in one byte, so it is refused.
    static constexpr unsigned kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    ok = ok && code >= kLeast[len] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    if (!ok) {
      // Gives up one byte and not the whole supposed sequence, so a good character behind it
      // survives: E2 followed by 41 gives "\xE2" and then "A".
      visible(b, false);
      ++i;
    } else if (code < 0xA0 || code == 0xFFFE || code == 0xFFFF) {
      visible(code, code > 0xFF);  // C1 controls, and what XML does not allow
      i += len;
    } else {
      s.append(text.substr(i, len));
      i += len;
    }
  }
  return s;
}

// Prepares text for a spreadsheet cell, before any quoting: "=1+1" becomes "'=1+1". The test looks
// at the raw first character, so a leading tab gets both the apostrophe and its visible code,
// "'\x09".
std::string CsvDefused(std::string_view text) {
  std::string s;
  // A leading = + - @ (or tab, carriage return) makes a spreadsheet run the
  // cell as a formula: an apostrophe in front keeps it text.
  if (!text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos)
    s += '\'';
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    // Line breaks are written out as well, so a field cannot spill into a second row. CsvField
    // counts on this.
    if (b < 0x20 || b == 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02X", b);
      s += esc;
    } else {
      s += c;
    }
  }
  return s;
}

// Quotes a field only when it needs it, with inner quotes doubled: a "b", c becomes "a ""b"", c".
std::string CsvField(std::string_view raw) {
  const std::string text = CsvDefused(raw);
  // A comma or a quote is all that calls for quoting, since CsvDefused has already replaced
  // carriage returns and line feeds.
  if (text.find_first_of(",\"") == std::string::npos) return text;
  std::string s = "\"";
  for (const char c : text) {
    if (c == '"') s += '"';
    s += c;
  }
  return s + "\"";
}

// Builds the page as one string with its style inside, so it needs no other file to display or
// print. Names, ports and file paths go through HtmlText as they are joined; kStyle and the fixed
// markup go in as they are.
std::string ReportHtml(const Report& r) {
  std::string h;
  h.reserve(16384);
  const std::string name = r.name.empty() ? r.source : r.name;
  h += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n"
       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"/>\n"
       "<title>Commissioning report: " + HtmlText(name) + "</title>\n<style>" + kStyle +
       "</style>\n</head>\n<body>\n<main class=\"sheet\">\n";
  h += "<p class=\"kicker\">Commissioning report</p>\n<h1>" + HtmlText(name) + "</h1>\n";
  // TakenText has to see the raw time to recognise its form, so the escaping comes after it.
  h += "<dl class=\"facts\">\n<dt>Taken</dt><dd>" +
       (r.taken.empty() ? std::string("not recorded") : HtmlText(TakenText(r.taken))) +
       "</dd>\n<dt>Snapshot</dt><dd>" + HtmlText(r.source) + "</dd>\n<dt>Plan</dt><dd>" +
       (r.planSource.empty() ? std::string("none given; the sets are shown as recorded")
                             : HtmlText(r.planSource)) +
       "</dd>\n</dl>\n";
  // One verdict picks both the colour and the sentence, so the two cannot disagree.
  const bool good = AllGood(r);
  h += std::string("<p class=\"summary ") + (good ? "good" : "attention") + "\">" +
       HtmlText(r.Summary()) + "<span class=\"verdict\">" +
       (good ? (r.hasPlan ? "Every set holds what the plan says."
                          : "Every set answered and was read completely.")
             : "Needs attention: the sets marked below say why.") +
       "</span></p>\n";
  for (const ReportLine& line : r.lines) {
    h += "<section>\n<h2>" +
         (line.port.empty() ? std::string("Wall") : "Line " + HtmlText(line.port)) +
         "<span class=\"count\">" + Plural(line.sets.size(), "set", "sets") +
         " by Global ID</span></h2>\n<div class=\"grid\">\n";
    for (const ReportSet& set : line.sets) SetCard(h, set);
    h += "</div>\n</section>\n";
  }
  h += "<footer>Made by corvant report from " + HtmlText(r.source) +
       (r.planSource.empty() ? std::string() : " and " + HtmlText(r.planSource)) +
       ". Board levels: a QI board's (1-4) is its de-emphasis, 0-3; an IF board's (5-8) its "
       "equalization, 0-7. "
       "Marked values differ from the plan; the plan's value is given beneath them.</footer>\n"
       "</main>\n</body>\n</html>\n";
  return h;
}

// Goes through the walls in the order they were recorded and not through the Report, so silent
// sets have no row and the IDs are not sorted. A value that was not read is left empty, which
// keeps the columns in place.
std::string ReportCsv(const SnapshotSite& site) {
  std::string c = "Port,ID,MAC,IP,Mask,Gateway,DNS0,DNS1,Version\r\n";
  for (const SnapshotLine& line : site.lines)
    for (const SetRecord& s : line.wall.sets) {
      // The fields must follow the header: port, ID and MAC first, then the five settings in the
      // order of kNetworkFields, and the version last.
      std::vector<std::string> f{line.port, std::to_string(s.id), s.mac ? MacText(*s.mac) : ""};
      for (const NetworkField& nf : kNetworkFields)
        f.push_back(s.network ? AddressText((*s.network).*nf.member) : "");
      f.push_back(s.version.value_or(""));
      for (std::size_t i = 0; i < f.size(); ++i) c += (i ? "," : "") + CsvField(f[i]);
      c += "\r\n";
    }
  return c;
}

// ------------------------------------------------------------ the command

namespace {

// Asks the file system and does not compare the names, so another spelling of the path or a link
// to the file counts as the same. An error, such as an output file that does not exist yet, means
// not the same.
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

// The identity of a line's port for matching; a line with no port (a wall
// file) goes by --port when given.
std::string LineKey(const RunContext& ctx, const std::string& port) {
  // Where ResolvedPort gives no name, the text itself is the key, so such ports still match when
  // spelled alike. With no port from the file or from --port, the key is empty.
  const std::string& text = port.empty() ? ctx.options.port : port;
  if (text.empty()) return {};
  const auto name = ResolvedPort(text, nullptr);
  return name ? name->key : text;
}

Wall WallOf(const std::vector<SetRecord>& sets) {
  Wall wall;
  wall.sets = sets;
  return wall;
}

// Pairs each snapshot line with its plan line by port. A line of a site
// plan that a site snapshot lacks is shown with every set silent; a
// snapshot line a site plan lacks has its sets "not in the plan". A line with no port (a wall
// file) pairs with the other file's only line, or with the one --port
// names; anything else cannot be matched and is refused.
int MatchLines(RunContext& ctx, const Site& found, const std::optional<Site>& plan,
               std::vector<SnapshotLine>* out) {
  // The port as the report shows it. Unlike LineKey it leaves the spelling alone, so the page has
  // the name the user knows.
  const auto shown = [&](const std::string& port) {
    return port.empty() ? ctx.options.port : port;
  };
  // With no plan at all the plan stays unset, which BuildReport shows as Recorded; an empty Wall
  // here would turn every found set into one that is not in the plan.
  if (!plan) {
    for (const SiteLine& l : found.lines)
      out->push_back({shown(l.port), WallOf(l.sets), std::nullopt});
    return kExitOk;
  }
  const bool unnamed = found.fromWallFile || plan->fromWallFile;
  // With one line on each side there is just one way to pair them, so the port matters only when
  // either file has several.
  if (unnamed && ctx.options.port.empty() && (found.lines.size() > 1 || plan->lines.size() > 1))
    return ctx.Fail(kExitUsage, "a wall file names no port, and the other file has several "
                                "lines; give --port to say which line it is");
  // Marks the plan lines already taken, so one plan line cannot serve two snapshot lines. Those
  // left over at the end are the lines the snapshot lacks.
  std::vector<bool> planUsed(plan->lines.size(), false);
  for (const SiteLine& l : found.lines) {
    const std::string key = LineKey(ctx, l.port);
    // A line a site plan lacks has nothing planned there; a wall file plans
    // one line and says nothing of the others.
    std::optional<Wall> planned;
    // The empty Wall stands for "nothing planned here" and makes the line's sets NotPlanned. Under
    // a wall file the value stays unset, and the sets of a line it does not cover are Recorded.
    if (!plan->fromWallFile) planned = Wall{};
    for (std::size_t i = 0; i < plan->lines.size(); ++i) {
      // A wall file against a single line pairs whatever the keys are, since the wall file has no
      // port to compare. In other cases the keys must be equal.
      const bool pairs = unnamed && found.lines.size() == 1 && plan->lines.size() == 1
                             ? true
                             : LineKey(ctx, plan->lines[i].port) == key;
      if (!pairs || planUsed[i]) continue;
      planUsed[i] = true;
      planned = WallOf(plan->lines[i].sets);
      break;
    }
    out->push_back({shown(l.port), WallOf(l.sets), std::move(planned)});
  }
  // A snapshot of one wall covers one line: the plan's others were not looked at.
  for (std::size_t i = 0; i < plan->lines.size() && !found.fromWallFile; ++i)
    if (!planUsed[i])
      out->push_back({shown(plan->lines[i].port), Wall{}, WallOf(plan->lines[i].sets)});
  return kExitOk;
}

// Filled by the option parser and read when the command runs. An empty `plan` means none was
// given; an empty `output`, or "-", means standard output.
struct ReportArgs {
  std::string file, plan, output;
  bool csv = false;
};

// Refuses unusable arguments before reading anything, and writes only after both files are read,
// matched and rendered, so a failure on the way leaves the output file untouched.
int RunReport(RunContext& ctx, const ReportArgs& a) {
  if (a.csv && !a.plan.empty())
    return ctx.Fail(kExitUsage, "--plan does not apply to --csv: the CSV lists what was found");
  // A report written over its own snapshot would lose the record it reports.
  for (const std::string* input : {&a.file, &a.plan})
    if (!a.output.empty() && !input->empty() && SameFile(a.output, *input))
      return ctx.Fail(kExitUsage, "-o " + a.output + " is " + *input +
                                      " itself; the report would replace it. Nothing was written.");
  // A snapshot and a plan are each a wall file (one line) or a site file
  // (a wall per port); a plan's line is matched to a snapshot's by port.
  const auto read = [&](const std::string& file, int* code) -> std::optional<Site> {
    // On failure sets `*code` and returns nothing; on success `*code` is left alone. A file that
    // cannot be read ends in kExitFile, one that does not parse in kExitUsage, with the file name
    // put in front of the reason.
    std::string text, why;
    if (!ReadSmallFile(file, kMaxWallFileBytes, &text, &why)) {
      *code = ctx.Fail(kExitFile, why);
      return std::nullopt;
    }
    auto parsed = ParseSite(text, &why);
    if (!parsed) *code = ctx.Fail(kExitUsage, file + ": " + why);
    return parsed;
  };
  int code = kExitOk;
  const auto found = read(a.file, &code);
  if (!found) return code;
  std::optional<Site> plan;
  // Reads the plan only when one is named, and tests the result of the assignment, so a plan that
  // fails to load ends the command instead of passing for no plan.
  if (!a.plan.empty() && !(plan = read(a.plan, &code))) return code;

  SnapshotSite site;
  site.source = a.file;
  site.planSource = a.plan;
  // A note in the snapshot serves as the title; without one it is the bare file name, so
  // "walls/lobby.json" gives "lobby.json".
  site.name = !found->note.empty() ? found->note
                                   : std::filesystem::path(a.file).filename().string();
  site.taken = found->taken;
  if (const int c = MatchLines(ctx, *found, plan, &site.lines); c != kExitOk) return c;
  const Report report = BuildReport(site);
  // The report is built for the CSV too, because the summary and the sets in the JSON document
  // come from it.
  const std::string text = a.csv ? ReportCsv(site) : ReportHtml(report);

  // One flat list over all lines, each entry with its port. The keys for differences, gaps and
  // notes are left out when there is nothing to list, so a reader must not expect them.
  json sets = json::array();
  for (const ReportLine& line : report.lines)
    for (const ReportSet& s : line.sets) {
      json j = {{"port", line.port}, {"id", s.id}, {"state", StateText(s.state)}};
      if (!s.differences.empty()) {
        json d = json::array();
        for (const FieldDifference& f : s.differences)
          d.push_back({{"what", f.what}, {"planned", f.planned}, {"found", f.found}});
        j["differences"] = d;
      }
      if (!s.missing.empty()) j["missing"] = s.missing;
      if (!s.notes.empty()) j["notes"] = s.notes;
      sets.push_back(j);
    }
  ctx.doc["file"] = a.file;
  if (!a.plan.empty()) ctx.doc["plan"] = a.plan;
  ctx.doc["summary"] = report.Summary();
  ctx.doc["sets"] = sets;
  // With --json the text becomes a member of the document, "csv" or "html"; printed as it is, it
  // would stand beside the JSON and not inside it.
  if (a.output.empty() || a.output == "-") {
    if (ctx.options.json)
      ctx.doc[a.csv ? "csv" : "html"] = text;
    else
      ctx.console.out << text;
    return kExitOk;
  }
  std::string why;
  // "output" and the closing message come after this check, so they name a file only once it has
  // been written.
  if (!WriteFileAtomically(a.output, text, &why)) return ctx.Fail(kExitFile, why);
  ctx.doc["output"] = a.output;
  ctx.Human() << "Wrote " << a.output << ": " << report.Summary() << ".\n";
  return kExitOk;
}

}  // namespace

// The options write into the ReportArgs while the command line is parsed, and the callback reads
// it later, after this function has returned. The shared pointer copied into the lambda keeps it
// alive until then; a local object would be gone.
void SetupReport(CLI::App& app, Chosen& chosen) {
  const auto o = std::make_shared<ReportArgs>();
  auto* sub = app.add_subcommand(
      "report", "a wall file as a printable HTML page (with --plan: what differs) or as CSV");
  sub->add_option("SNAPSHOT", o->file, "wall file written by snapshot")->required();
  sub->add_option("--plan", o->plan, "wall file the sets should match");
  sub->add_flag("--csv", o->csv, "one CSV row per set instead of the HTML page");
  sub->add_option("-o,--output", o->output, "write the report here (default: stdout)");
  WhenChosen(*sub, chosen, IdUse::NotApplicable,
             [o](RunContext& ctx) { return RunReport(ctx, *o); });
}

}  // namespace corvant::cli
