// The report as one HTML page: the facts of the snapshot, a summary that
// says whether anything needs attention, and a card per set, grouped by line.
#include <cstdio>

#include "wall/report.h"
#include "wall/text.h"

namespace corvant::wall {

namespace {

// Written as UTF-8 bytes, which fits the charset the page declares. HtmlText lets it through
// unchanged: E2 80 94 decodes to U+2014, a valid three-byte sequence.
constexpr const char* kMissing = "\xE2\x80\x94";  // an em dash: nothing recorded

// "2024-05-14T10:12:40+0200" as "2024-05-14 10:12:40 (UTC+02:00)"; any other
// text as it is.
std::string TakenText(const std::string& taken) {
  // `n` starts at 0 because sscanf sets it only when the whole pattern matched. %n is not counted
  // in the return value, so nine conversions are expected, not ten.
  int y, mo, d, h, mi, s, n = 0;
  char sign = 0;
  unsigned zh = 0, zm = 0;
  // The length and `n` together demand that the pattern uses up the whole text. %2d also accepts a
  // single digit, so a 24-character text with a one-digit month and something trailing would still
  // convert nine values, but leave `n` below 24.
  if (taken.size() == 24 &&
      std::sscanf(taken.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%2u%2u%n", &y, &mo, &d, &h, &mi, &s,
                  &sign, &zh, &zm, &n) == 9 &&
      n == 24 && (sign == '+' || sign == '-')) {
    // The scan's field widths bound the output: the usual result is 31 characters and a
    // terminator, which leaves room in the 48.
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d (UTC%c%02u:%02u)", y, mo, d, h,
                  mi, s, sign, zh, zm);
    return text;
  }
  return taken;
}

// Goes into the page's style element unescaped, so it must stay free of "<" and "&" for the page
// to remain well-formed XML, and must not import or link anything, as the page fetches nothing.
// The class names are tied to the markup written below and to StateClass; rename them together.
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

// Each name has its own rules in kStyle for the card's border and its badge. A new state needs a
// case here, rules there and words in StateText.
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

// The set's difference in `what`; nullptr when it holds what the plan says.
const FieldDifference* DifferenceIn(const ReportSet& set, const std::string& what) {
  // The match is by label text, so the labels used by the page must equal the ones Compare writes:
  // "Firmware version", "MAC address", the kNetworkNames and BoardLevelName. Changing one side
  // alone would not fail, but the cell would silently lose its mark.
  for (const FieldDifference& d : set.differences)
    if (d.what == what) return &d;
  return nullptr;
}

// A value cell; marked, and the planned value given in words, when it differs.
std::string Cell(const std::string& value, const ReportSet& set, const std::string& what,
                 const char* tag = "td") {
  if (const FieldDifference* d = DifferenceIn(set, what))
    return std::string("<") + tag + " class=\"diff\">" + HtmlText(value) +
           "<span class=\"planned-value\">planned " + HtmlText(d->planned) + "</span></" + tag +
           ">";
  return std::string("<") + tag + ">" + HtmlText(value) + "</" + tag + ">";
}

// The card's head: the ID and its state as a badge.
void CardHeader(std::string& h, const ReportSet& set) {
  std::string badge = StateText(set.state);
  // Plain ASCII arithmetic, which needs a lowercase first letter; the words StateText has for the
  // named states all start with one. "silent" becomes "Silent".
  badge[0] = static_cast<char>(badge[0] - 'a' + 'A');
  h += "<article class=\"set " + std::string(StateClass(set.state)) +
       "\">\n<header><span class=\"id\">ID " + std::to_string(set.id) +
       "</span><span class=\"badge\">" + HtmlText(badge) + "</span></header>\n";
}

// The version, the MAC and the five network settings, a row each.
void FieldsTable(std::string& h, const ReportSet& set) {
  // A silent set shows what it should hold, so the page still says where it belongs.
  const SetRecord* shown = set.found ? &*set.found : set.planned ? &*set.planned : nullptr;
  // The caption and the plan-only style tell planned values from found ones. A silent set has no
  // differences, since CompareSet returns before comparing, so none of its cells gets marked.
  const bool planShown = !set.found;
  h += planShown ? "<table class=\"fields plan-only\"><caption>Planned, not found</caption>\n"
                 : "<table class=\"fields\">\n";
  // `label` is both the row's heading and the key Cell looks the difference up by. It is written
  // without escaping, so it must hold no markup characters.
  const auto row = [&](const char* label, const std::string& value) {
    h += std::string("<tr><th>") + label + "</th>" + Cell(value, set, label) + "</tr>\n";
  };
  // A value that was not read shows as the dash, as does everything when there is no record at
  // all. Both pointer and optional are tested before the value is taken.
  row("Firmware version", shown && shown->version ? *shown->version : kMissing);
  row("MAC address", shown && shown->mac ? MacText(*shown->mac) : kMissing);
  for (std::size_t i = 0; i < kNetworkFields.size(); ++i)
    row(kNetworkNames[i], shown && shown->network
                              ? AddressText((*shown->network).*kNetworkFields[i].member)
                              : kMissing);
  h += "</table>\n";
}

// The eight boards' levels as found, a column each.
void LevelsTable(std::string& h, const ReportSet& set, const SetRecord& found) {
  // The two headings span four columns each, which matches boards 1 to 4 as QI and 5 to 8 as IF;
  // the loops below must keep ascending order for the levels to stand under the right heading.
  h += "<table class=\"levels\">\n<thead><tr>"
       "<th colspan=\"4\">QI boards</th><th colspan=\"4\">IF boards</th></tr>\n<tr>";
  for (int b = 1; b <= 8; ++b) h += "<th>" + std::to_string(b) + "</th>";
  h += "</tr></thead>\n<tbody><tr>";
  for (std::uint8_t b = 1; b <= 8; ++b) {
    // A board that was not read gives nullptr and shows the dash. It is never marked as differing,
    // because Compare passes over boards without a found level; InWords lists it under "Not read".
    const BoardLevel* l = FindBoard(found, b);
    h += std::string(DifferenceIn(set, BoardLevelName(b)) ? "<td class=\"diff\">" : "<td>") +
         (l ? std::to_string(l->level) : kMissing) + "</td>";
  }
  h += "</tr></tbody></table>\n";
}

// Everything the colours say, said again in words.
void InWords(std::string& h, const ReportSet& set) {
  // Collected apart from `h` so that a set with nothing to say, such as one as planned and without
  // notes, gets no empty list.
  std::string words;
  if (set.state == SetState::Silent)
    words += "<li>No answer: the plan has this set, the snapshot does not.</li>\n";
  if (set.state == SetState::NotPlanned)
    words += "<li>The plan has no set with this ID.</li>\n";
  if (!set.missing.empty()) {
    std::string list;
    for (const std::string& m : set.missing) list += (list.empty() ? "" : ", ") + m;
    words += "<li><span class=\"what\">Not read:</span> " + HtmlText(list) + "</li>\n";
  }
  // Not tied to the Differs state: a failed set can have differences in the values that were read,
  // and they are listed too.
  for (const FieldDifference& d : set.differences)
    words += "<li><span class=\"what\">" + HtmlText(d.what) + ":</span> found " +
             HtmlText(d.found) + ", planned " + HtmlText(d.planned) + "</li>\n";
  for (const std::string& n : set.notes)
    words += "<li class=\"note\"><span class=\"what\">Check:</span> " + HtmlText(n) + "</li>\n";
  if (!words.empty()) h += "<ul class=\"words\">\n" + words + "</ul>\n";
}

// The order of the calls is the order on the card. A silent set gets no levels table, as there is
// no found record to pass.
void SetCard(std::string& h, const ReportSet& set) {
  CardHeader(h, set);
  FieldsTable(h, set);
  if (set.found) LevelsTable(h, set, *set.found);
  InWords(h, set);
  h += "</article>\n";
}

// Recorded counts as good because without a plan it is the best state a set can reach. A note
// alone spoils the result: nine sets as planned, two of them sharing an IP address, give false. A
// report without sets gives true.
bool AllGood(const Report& r) {
  for (const ReportLine& l : r.lines)
    for (const ReportSet& s : l.sets)
      if ((s.state != SetState::AsPlanned && s.state != SetState::Recorded) || !s.notes.empty())
        return false;
  return true;
}

// A character as visible text: "\x1B", or "\uFFFE" where one byte is too few.
void AppendVisible(std::string& s, unsigned code, bool wide) {
  char esc[12];
  std::snprintf(esc, sizeof esc, wide ? "\\u%04X" : "\\x%02X", code);
  s += esc;
}

// Takes only bytes below 0x80. Tab and line feed are below 0x20, so they too come out as text,
// "\x09" and "\x0A". The apostrophe is a numeric entity, which HTML and XML both know.
void AppendAscii(std::string& s, unsigned char b) {
  switch (b) {
    case '&': s += "&amp;"; break;
    case '<': s += "&lt;"; break;
    case '>': s += "&gt;"; break;
    case '"': s += "&quot;"; break;
    case '\'': s += "&#39;"; break;
    default:
      if (b < 0x20 || b == 0x7F)
        AppendVisible(s, b, false);
      else
        s += static_cast<char>(b);
  }
}

// The length of the UTF-8 sequence at text[i], its code point in `code`;
// 0 when it is none: shortest form, no surrogates, at most U+10FFFF.
std::size_t Utf8Sequence(std::string_view text, std::size_t i, unsigned* code) {
  const auto b = static_cast<unsigned char>(text[i]);
  // The lead byte gives the length, and a continuation byte (0x80 to 0xBF) in this place gives 0.
  // The mask on the next line keeps the lead byte's payload bits.
  const std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
  *code = len == 4 ? b & 0x07u : len == 3 ? b & 0x0Fu : b & 0x1Fu;
  // The bounds check comes before any further byte is read, and the loop stops at the first byte
  // that is no continuation. A text ending in E2 80 is one byte short, so it gives 0.
  bool ok = len != 0 && i + len <= text.size();
  for (std::size_t k = 1; ok && k < len; ++k) {
    const auto c = static_cast<unsigned char>(text[i + k]);
    ok = (c & 0xC0) == 0x80;
    *code = (*code << 6) | (c & 0x3Fu);
  }
  // The least code point each length may carry, indexed by `len`, which refuses longer spellings
  // than needed. C3 A9 gives 0xE9 and passes the 0x80 for two bytes; C0 AF gives 0x2F and fails.
  static constexpr unsigned kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  ok = ok && *code >= kLeast[len] && *code <= 0x10FFFF && (*code < 0xD800 || *code > 0xDFFF);
  return ok ? len : 0;
}

}  // namespace

std::string HtmlText(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    unsigned code = 0;
    if (b < 0x80) {
      AppendAscii(s, b);
      ++i;
    } else if (const std::size_t len = Utf8Sequence(text, i, &code); len == 0) {
      // Only this one byte is consumed, so decoding picks up again at the very next one and a
      // valid character after a bad byte is kept.
      AppendVisible(s, b, false);  // a byte that is not UTF-8
      ++i;
    } else {
      // C1 codes fit two digits and the two noncharacters need four, hence the width test. C2 85
      // decodes to 0x85 and shows as "\x85"; both its bytes are then skipped together.
      if (code < 0xA0 || code == 0xFFFE || code == 0xFFFF)
        AppendVisible(s, code, code > 0xFF);  // C1 controls, and what XML does not allow
      else
        s.append(text.substr(i, len));
      i += len;
    }
  }
  return s;
}

std::string ReportHtml(const Report& r) {
  std::string h;
  h.reserve(16384);
  // The file name stands in when the site has no name, so the title and heading are not left
  // blank.
  const std::string name = r.name.empty() ? r.source : r.name;
  // Elements without content are closed with "/>", which XML needs and HTML accepts.
  h += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n"
       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"/>\n"
       "<title>Commissioning report: " + HtmlText(name) + "</title>\n<style>" + kStyle +
       "</style>\n</head>\n<body>\n<main class=\"sheet\">\n";
  h += "<p class=\"kicker\">Commissioning report</p>\n<h1>" + HtmlText(name) + "</h1>\n";
  h += "<dl class=\"facts\">\n<dt>Taken</dt><dd>" +
       (r.taken.empty() ? std::string("not recorded") : HtmlText(TakenText(r.taken))) +
       "</dd>\n<dt>Snapshot</dt><dd>" + HtmlText(r.source) + "</dd>\n<dt>Plan</dt><dd>" +
       (r.planSource.empty() ? std::string("none given; the sets are shown as recorded")
                             : HtmlText(r.planSource)) +
       "</dd>\n</dl>\n";
  // Decided once for both the summary's colour and its verdict, so the two cannot disagree.
  const bool good = AllGood(r);
  h += std::string("<p class=\"summary ") + (good ? "good" : "attention") + "\">" +
       HtmlText(r.Summary()) + "<span class=\"verdict\">" +
       (good ? (r.hasPlan ? "Every set holds what the plan says."
                          : "Every set answered and was read completely.")
             : "Needs attention: the sets marked below say why.") +
       "</span></p>\n";
  for (const ReportLine& line : r.lines) {
    // An empty port means the file did not record one, and the section is then headed "Wall". The
    // count covers every set of the line, silent ones included.
    h += "<section>\n<h2>" +
         (line.port.empty() ? std::string("Wall") : "Line " + HtmlText(line.port)) +
         "<span class=\"count\">" + Plural(line.sets.size(), "set", "sets") +
         " by Global ID</span></h2>\n<div class=\"grid\">\n";
    for (const ReportSet& set : line.sets) SetCard(h, set);
    h += "</div>\n</section>\n";
  }
  // The source names come from outside the program and go through HtmlText here as they do above.
  h += "<footer>Made by corvant report from " + HtmlText(r.source) +
       (r.planSource.empty() ? std::string() : " and " + HtmlText(r.planSource)) +
       ". Board levels: a QI board's (1-4) is its de-emphasis, 0-3; an IF board's (5-8) its "
       "equalization, 0-7. "
       "Marked values differ from the plan; the plan's value is given beneath them.</footer>\n"
       "</main>\n</body>\n</html>\n";
  return h;
}

}  // namespace corvant::wall
