// plan: an address plan as a wall file (one line) or a site file (--site,
// several lines), checked before anything is written.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <memory>

#include "tools/cli/chain.h"
#include "tools/cli/command_setup.h"
#include "tools/cli/wall_model.h"

namespace corvant::cli {

using json = nlohmann::ordered_json;

namespace {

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

// A plan with no file to go to: its text on standard output, or in the
// document under `key`.
int SayPlanText(RunContext& ctx, const char* key, const std::string& text) {
  if (ctx.options.json)
    ctx.doc[key] = json::parse(text);
  else
    ctx.console.out << text;
  return kExitOk;
}

// The site's lines from --site PORT=IDS, the count going on from wall to
// wall in the order given; a refusal is said and its code left in `code`.
std::optional<Site> PlanSite(RunContext& ctx, const PlanOptions& a, PlanRequest request,
                             int* code) {
  Site site;
  std::vector<PortName> ports;
  const auto refuse = [&](const std::string& why) {
    *code = ctx.Fail(kExitUsage, why);
    return std::nullopt;
  };
  for (const std::string& item : a.site) {
    // The last '=': a TLS port's URL holds some of its own (?ca=FILE).
    const auto eq = item.rfind('=');
    if (eq == std::string::npos || eq == 0)
      return refuse("--site " + ShownText(item) + ": give PORT=IDS, like COM1=1-9");
    std::string why;
    const auto port = ResolvedPort(item.substr(0, eq), &why);
    if (!port) return refuse("--site: " + why);
    for (const PortName& earlier : ports)
      if (earlier.key == port->key)
        return refuse("--site " + item + ": port " + earlier.shown +
                      " is given twice; give each line once with all its IDs");
    ports.push_back(*port);
    const auto ids = ParseIdList(item.substr(eq + 1), &why);
    if (!ids) return refuse("--site " + item + ": " + why);
    request.ids = *ids;
    const auto wall = MakePlan(request, &why);
    if (!wall) return refuse("plan refused at " + item + ": " + why);
    site.lines.push_back({port->shown, wall->sets});
    request.base = wall->sets.back().network->ip + 1;
  }
  // No address may repeat anywhere on the site.
  if (const auto problems = SiteProblems(site); !problems.empty())
    return refuse("plan refused: " + problems.front());
  return site;
}

void SaySitePlan(RunContext& ctx, const Site& site, const std::string& output) {
  std::size_t width = 4;
  for (const SiteLine& l : site.lines) width = std::max(width, l.port.size());
  std::ostream& o = ctx.Human();
  o << Padded("PORT", width + 2) << "ID  IP ADDRESS\n";
  for (const SiteLine& l : site.lines)
    for (const SetRecord& s : l.sets)
      o << Padded(l.port, width + 2) << IdColumn(s.id) << AddressText(s.network->ip) << "\n";
  o << "Wrote " << output << "; check it with `corvant apply --dry-run " << output << "`.\n";
}

int RunSitePlan(RunContext& ctx, const PlanOptions& a, const PlanRequest& first) {
  int code = kExitOk;
  const auto site = PlanSite(ctx, a, first, &code);
  if (!site) return code;
  const std::string text = SiteText(*site);
  if (a.output.empty() || a.output == "-") return SayPlanText(ctx, "site", text);
  if (const int c = WriteOutput(ctx, a.output, text); c != kExitOk) return c;
  ctx.doc["file"] = a.output;
  SaySitePlan(ctx, *site, a.output);
  return kExitOk;
}

void SayPlan(RunContext& ctx, const Wall& wall, const PlanRequest& request,
             const std::string& output) {
  std::ostream& o = ctx.Human();
  o << "ID  IP ADDRESS\n";
  for (const SetRecord& s : wall.sets) o << IdColumn(s.id) << AddressText(s.network->ip) << "\n";
  o << "mask " << AddressText(request.mask) << ", gateway " << AddressText(request.gateway)
    << ", DNS " << AddressText(request.dns0) << " and " << AddressText(request.dns1) << "\n"
    << "Wrote " << output << "; check it with `corvant apply --dry-run " << output << "`.\n";
}

int RunWallPlan(RunContext& ctx, const PlanOptions& a, PlanRequest request) {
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
  if (a.output.empty()) return SayPlanText(ctx, "wall", text);
  if (const int c = WriteOutput(ctx, a.output, text); c != kExitOk) return c;
  if (a.output == "-") return kExitOk;
  ctx.doc["file"] = a.output;
  SayPlan(ctx, *wall, request, a.output);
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
  return a.site.empty() ? RunWallPlan(ctx, a, request) : RunSitePlan(ctx, a, request);
}

}  // namespace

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
