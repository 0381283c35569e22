// The census of a chain: which IDs answer, with their version and MAC. A
// silent ID is a finding; a set that answers wrongly is a failure.
#include <CLI/CLI.hpp>
#include <memory>

#include "tools/cli/chain.h"
#include "tools/cli/command_setup.h"
#include "tools/cli/wall_model.h"
#include "wall/jobs.h"

namespace corvant::cli {

using json = nlohmann::ordered_json;

namespace {

// The census rendered once: a table and its count, and the document.
void SayCensus(RunContext& ctx, const Census& census) {
  Table table{"ID  STATE      VERSION     MAC                NOTE", {}};
  for (const CensusRow& r : census.rows)
    table.rows.push_back(TableRow(IdColumn(r.id) + Padded(r.state, 11) +
                                  Padded(ShownText(r.version), 12) + Padded(r.mac, 19) + r.note));
  ctx.SayTable(table);
  ctx.Human() << census.answering << " answering, " << census.silent << " silent, "
              << census.failing << " failing\n";
  AddCensusJson(ctx.doc, census);
}

int RunScan(RunContext& ctx, const std::vector<std::uint8_t>& ids) {
  auto line = ctx.OpenLine();
  if (!line.session) return line.exit;
  Verdict verdict;
  Census census;
  {
    Progress progress(ctx, "scan");
    census = TakeCensus(*line.session, ids, verdict,
                        [&](std::size_t i, std::size_t n, std::uint8_t id) { progress.Show(i, n, id); });
  }
  SayCensus(ctx, census);
  return ctx.EndWith(
      CensusOutcome(census, verdict, ctx.RefusedAfterOpen() ? ctx.RefusalMessage() : ""));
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
