// The summary of diff and apply: the sets' outcomes rendered once, as a
// table with the differences under it, and as the document's "sets".
#include "tools/cli/chain.h"
#include "tools/cli/wall_model.h"

namespace corvant::cli {

using json = nlohmann::ordered_json;

namespace {

std::string JoinParts(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& p : parts) text += (text.empty() ? "" : ", ") + p;
  return text;
}

// A set's RESULT cell: the result, the parts it names, the failure.
std::string ResultText(const SetSummary& s) {
  // With network and board 2 written, board 2 unverified and also the failed part, the cell reads
  // "written, not verified (board 2); verified: network; failed on board 2: " and then the failure
  // text.
  std::string text = s.result;
  // rfind from position 0 tests only the start of the text; a stopped run gets no "failed on", as
  // the failure text added last already tells of the stop.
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
    // The list holds what was written, so the part that failed has to be named separately.
    if (!stopped) text += "; failed on " + s.failedPart;
  } else if (!s.failedPart.empty() && s.result != "not tried" && s.result != kReadNotWritten) {
    text += " on " + s.failedPart;
  }
  if (!s.failure.empty()) text += ": " + s.failure;
  return text;
}

Table SummaryTable(const std::vector<SetSummary>& sets) {
  Table table{"ID  NETWORK  BOARDS  RESULT", {}};
  for (const SetSummary& s : sets) {
    // A total of 0 shows "-" instead of "0/0"; 7 of 8 boards alike shows "7/8".
    const std::string boards =
        s.boardsTotal == 0 ? "-"
                           : std::to_string(s.boardsSame) + "/" + std::to_string(s.boardsTotal);
    table.rows.push_back(
        TableRow(IdColumn(s.id) + Padded(s.network, 9) + Padded(boards, 8) + ResultText(s)));
  }
  return table;
}

void SayDifferences(std::ostream& o, const std::vector<SetSummary>& sets, const char* heading) {
  bool any = false;
  for (const SetSummary& s : sets)
    for (const json& d : s.differences) {
      // The heading waits for the first difference, so sets without differences print nothing at
      // all.
      if (!any) o << heading;
      any = true;
      // The cast makes the 8-bit ID print as a number, not as a character.
      o << "  ID " << int(s.id) << "  " << Padded(d["what"].get<std::string>(), 24)
        << ShownText(d["expected"].get<std::string>()) << "  ->  "
        << ShownText(d["found"].get<std::string>()) << "\n";
    }
}

}  // namespace

void SaySummary(RunContext& ctx, const std::string& file, const std::vector<SetSummary>& sets,
                const char* heading) {
  ctx.SayTable(SummaryTable(sets));
  SayDifferences(ctx.Human(), sets, heading);
  json j = json::array();
  // Keep the order of `sets`: AddPartsSeen later matches these entries to the wall's sets by
  // position.
  for (const SetSummary& s : sets) j.push_back(SummaryJson(s));
  ctx.doc["file"] = file;
  ctx.doc["sets"] = j;
}

}  // namespace corvant::cli
