// The commissioning report: a snapshot (and optionally the plan it was meant
// to follow) as one self-contained HTML page for the customer, or as CSV for
// the network team's DHCP reservations.
//
// The model is a site: a list of lines, each a port and the wall it holds.
// A wall file records no port, so today a report covers one line whose port
// is empty; a file of several lines adds more entries, nothing else changes.
// Everything here is pure text in, text out; the command does the files.
// report.cpp holds the model (a snapshot matched against its plan),
// report_page.cpp the HTML page, report_csv.cpp the CSV, and
// report_command.cpp the command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wall/wall_file.h"

namespace corvant::wall {

struct SnapshotLine {
  std::string port;         // "COM3"; empty when the file does not say
  Wall wall;                // what was found there
  std::optional<Wall> plan;  // what should be there
};

struct SnapshotSite {
  std::string name;        // for people: the snapshot's note, else its file name
  std::string taken;       // when the snapshot was taken, as recorded
  std::string source;      // the snapshot's file name
  std::string planSource;  // the plan's file name, empty without one
  std::vector<SnapshotLine> lines;
};

enum class SetState {
  Recorded,    // in the snapshot, read completely; no plan to compare with
  AsPlanned,   // read completely and holds what the plan says
  Differs,     // read completely, but differs from the plan
  NotPlanned,  // read completely, but the plan has no such ID
  Silent,      // planned, but not in the snapshot: it did not answer
  Failed,      // in the snapshot, but not read completely
};

// The state's words for the page and the summary ("as planned", ...).
const char* StateText(SetState state);

struct FieldDifference {
  std::string what;     // "IP address", "Board 3 (QI) level", ...
  std::string planned;  // as the plan has it
  std::string found;    // as the set holds it
};

struct ReportSet {
  std::uint8_t id = 0;
  SetState state = SetState::Recorded;
  std::optional<SetRecord> found;    // from the snapshot
  std::optional<SetRecord> planned;  // from the plan
  std::vector<FieldDifference> differences;
  std::vector<std::string> missing;  // what a failed set lacks ("MAC address", ...)
  std::vector<std::string> notes;    // "same MAC as ID 3", "same IP address as COM4 ID 2"
};

struct ReportLine {
  std::string port;
  std::vector<ReportSet> sets;  // ascending by ID
};

struct Report {
  std::string name, taken, source, planSource;
  bool hasPlan = false;
  std::vector<ReportLine> lines;
  // "9 sets, 9 as planned"; "4 sets, 2 as planned, 1 differs from the plan, 1 silent".
  std::string Summary() const;
  std::size_t Count(SetState state) const;
  std::size_t SetCount() const;
};

// Compares each line's snapshot with its plan and flags a MAC or an IP
// address that two sets of the site share.
Report BuildReport(const SnapshotSite& site);

// The names a difference gives what it compares: the five network settings
// in their order, and a board's level ("Board 3 (QI) level"). The page
// finds the difference a cell shows by them.
inline constexpr const char* kNetworkNames[] = {"IP address", "Subnet mask", "Gateway", "DNS 0",
                                                "DNS 1"};
std::string BoardLevelName(std::uint8_t board);

// The record's level of `board`; nullptr when it was not read.
const BoardLevel* FindBoard(const SetRecord& set, std::uint8_t board);

// "1 set", "2 sets".
std::string Plural(std::size_t n, const char* one, const char* many);

// One HTML page, well-formed as XML too, with its style inline and nothing
// fetched: no scripts, no links, no images. Every text is escaped.
std::string ReportHtml(const Report& report);

// One row per set of the snapshots (not the silent ones: they have no
// data), header first, RFC 4180: CRLF line ends, fields holding a comma or
// a quote quoted, quotes doubled; every cell defused (CsvDefused).
std::string ReportCsv(const SnapshotSite& site);

// Text as HTML character data or attribute value: markup characters as
// entities, control characters and bytes that are not UTF-8 as visible \xNN,
// so whatever a file or a module holds, it shows as text.
std::string HtmlText(std::string_view text);

// A cell's text made safe to open in a spreadsheet: a leading = + - @, tab
// or carriage return gets an apostrophe in front (so it is not run as a
// formula), and control bytes are written as \xNN.
std::string CsvDefused(std::string_view text);

// One CSV field: CsvDefused, then quoted as RFC 4180 wants where it holds a
// comma or a quote.
std::string CsvField(std::string_view text);

}  // namespace corvant::wall
