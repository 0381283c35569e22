// The census of a chain: which IDs answer, with their version and MAC. A
// silent ID is a finding; a set that answers wrongly is a failure.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <map>
#include <memory>

#include "commands/operations.h"
#include "tools/cli/chain.h"
#include "tools/cli/command_setup.h"
#include "tools/cli/wall_model.h"

namespace corvant::cli {

using json = nlohmann::ordered_json;

namespace {

struct ScanRow {
  std::uint8_t id;
  std::string state;  // answering / silent / failing / not asked
  std::string version, mac, note;
  json failure;
  std::vector<int> sameMacAs;
};

struct Census {
  std::vector<ScanRow> rows;
  json duplicates = json::array();  // MACs that more than one ID reports
  bool portLost = false;
  int answering = 0, silent = 0, failing = 0;
};

// One ID: its version, then its MAC. Silence on the version request is a
// finding; any other failure is the set's, kept with what it said.
ScanRow AskSet(Session& session, std::uint8_t id, Verdict& verdict, bool* portLost) {
  Target t;
  t.id = id;
  ScanRow row{id, "answering", "", "", "", {}, {}};
  Step step = session.Run(Command::CheckVersion, t);
  if (step.interrupted) {
    row.state = "not asked";
    return row;
  }
  if (step.Ok()) {
    row.version = VersionOf(step);
    step = session.Run(Command::GetMac, t);
    if (step.Ok()) row.mac = MacText(MacFromReply(step.reply.data()));
    if (step.interrupted) {
      row.note = FailureOn(step);  // answered, and stopped before its MAC
      return row;
    }
  }
  if (step.portFailed) *portLost = true;
  if (step.Ok()) return row;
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
  std::map<std::string, std::vector<std::uint8_t>> byMac;
  for (const ScanRow& r : census.rows)
    if (!r.mac.empty()) byMac[r.mac].push_back(r.id);
  for (const auto& [mac, owners] : byMac)
    if (owners.size() > 1) census.duplicates.push_back({{"mac", mac}, {"ids", owners}});
  for (ScanRow& r : census.rows) {
    if (r.mac.empty()) continue;
    for (const std::uint8_t other : byMac[r.mac])
      if (other != r.id) r.sameMacAs.push_back(other);
    if (r.sameMacAs.empty()) continue;
    std::string list;
    for (const int other : r.sameMacAs) list += (list.empty() ? "" : ", ") + std::to_string(other);
    r.note = "SAME MAC AS ID " + list;
  }
}

Census AskEach(RunContext& ctx, Session& session, const std::vector<std::uint8_t>& ids,
               Verdict& verdict) {
  Census census;
  Progress progress(ctx, "scan");
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (StopRequested() || census.portLost) {
      census.rows.push_back({ids[i], "not asked", "", "", "", {}, {}});
      continue;
    }
    progress.Show(i, ids.size(), ids[i]);
    census.rows.push_back(AskSet(session, ids[i], verdict, &census.portLost));
  }
  for (const ScanRow& r : census.rows) {
    census.answering += r.state == "answering";
    census.silent += r.state == "silent";
    census.failing += r.state == "failing";
  }
  MarkSharedMacs(census);
  return census;
}

// The census rendered once: a table and its count, and the document.
void SayCensus(RunContext& ctx, const Census& census) {
  Table table{"ID  STATE      VERSION     MAC                NOTE", {}};
  json sets = json::array();
  for (const ScanRow& r : census.rows) {
    table.rows.push_back(TableRow(IdColumn(r.id) + Padded(r.state, 11) +
                                  Padded(ShownText(r.version), 12) + Padded(r.mac, 19) + r.note));
    json j = {{"id", r.id}, {"state", r.state}};
    if (!r.version.empty()) j["version"] = r.version;
    if (!r.mac.empty()) j["mac"] = r.mac;
    if (!r.sameMacAs.empty()) j["sameMacAs"] = r.sameMacAs;
    if (!r.failure.is_null()) j["failure"] = r.failure;
    sets.push_back(j);
  }
  ctx.SayTable(table);
  ctx.Human() << census.answering << " answering, " << census.silent << " silent, "
              << census.failing << " failing\n";
  ctx.doc["sets"] = sets;
  ctx.doc["duplicateMacs"] = census.duplicates;
  ctx.doc["answering"] = census.answering;
  ctx.doc["silent"] = census.silent;
  ctx.doc["failing"] = census.failing;
}

int CensusExit(RunContext& ctx, const Census& census, const Verdict& verdict) {
  // A stop is said as one before anything else: it is why the rest was not asked.
  const auto notAsked = std::count_if(census.rows.begin(), census.rows.end(), [](const ScanRow& r) {
    return r.state == "not asked" || r.note.rfind("stopped by", 0) == 0;
  });
  if (StopRequested() && notAsked > 0)
    return ctx.Fail(kExitInterrupted, StoppedBy() + "; " + std::to_string(notAsked) + " of " +
                                          std::to_string(census.rows.size()) +
                                          " IDs not asked");
  if (census.portLost)
    return ctx.Fail(kExitPort, ctx.RefusedAfterOpen() ? ctx.RefusalMessage()
                                                      : "the port was lost during the scan");
  ctx.completed = true;
  if (verdict.code != kExitOk) return verdict.code;
  if (census.answering == 0) return ctx.Fail(kExitTimeout, "no set answered");
  return kExitOk;
}

int RunScan(RunContext& ctx, const std::vector<std::uint8_t>& ids) {
  auto line = ctx.OpenLine();
  if (!line.session) return line.exit;
  Verdict verdict;
  const Census census = AskEach(ctx, *line.session, ids, verdict);
  SayCensus(ctx, census);
  return CensusExit(ctx, census, verdict);
}

}  // namespace

void SetupScan(CLI::App& app, Chosen& chosen) {
  auto* sub =
      app.add_subcommand("scan", "census of the chain: version and MAC of every Global ID");
  const auto ids = std::make_shared<std::string>("1-9");
  sub->add_option("--ids", *ids, "Global IDs to ask, like 1-9 or 2,5 (default 1-9)");
  WhenChosen(*sub, chosen, IdUse::CoversSeveral, [ids](RunContext& ctx) {
    return WithIds(ctx, *ids, [&](const auto& list) { return RunScan(ctx, list); });
  });
}

}  // namespace corvant::cli
