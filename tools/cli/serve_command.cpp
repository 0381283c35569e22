// `corvant serve`: the wall in a browser on the technician's own machine.
// The server (tools/serve) answers on the loopback unless told otherwise;
// this command gives it the wall model's routes, says where the page is,
// opens it, and runs until a stop, which ends it like any run.
#include <CLI/CLI.hpp>
#include <chrono>
#include <fstream>
#include <sstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "corvant/version.h"
#include "platform/device_map.h"
#include "platform/os.h"
#include "serial/port_list.h"
#include "tools/cli/command_setup.h"
#include "tools/cli/wall_model.h"
#include "tools/serve/server.h"
#include "tools/wallview/wall_view.h"

namespace corvant::cli {
namespace {

struct ServeArgs {
  std::string listen = "127.0.0.1:0";
  bool noBrowser = false;
  std::string tokenFile;
};

// "ADDRESS:PORT", an IPv6 address in brackets: "[::1]:8080".
bool SplitListen(const std::string& text, serve::Options* options, std::string* why) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon + 1 == text.size()) {
    *why = "--listen takes ADDRESS:PORT, e.g. 127.0.0.1:8080";
    return false;
  }
  std::string address = text.substr(0, colon);
  if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
    address = address.substr(1, address.size() - 2);
  const auto port = ParseDecimal(text.substr(colon + 1));
  if (address.empty() || !port || *port < 0 || *port > 65535) {
    *why = "--listen takes ADDRESS:PORT with a port from 0 to 65535: " + text;
    return false;
  }
  options->address = address;
  options->port = static_cast<unsigned short>(*port);
  return true;
}

// The ports of the serial device map, as the window lists them.
serve::Response Ports() {
  std::string problem;
  const PortList list = PortListFromMap(ReadDeviceMap(&problem));
  nlohmann::ordered_json ports = nlohmann::ordered_json::array();
  for (const PortItem& item : list.items)
    ports.push_back({{"port", item.text}, {"name", item.name}, {"device", item.device}});
  nlohmann::ordered_json doc = {{"ports", ports}};
  if (!problem.empty()) doc["mapProblem"] = problem;
  return {200, "application/json", doc.dump(), {}};
}

int RunServe(RunContext& ctx, const ServeArgs& args) {
  serve::Options options;
  options.version = kProgramVersion;
  std::string why;
  if (!SplitListen(args.listen, &options, &why)) return ctx.Fail(kExitUsage, why);
  if (!args.tokenFile.empty()) {
    std::ifstream in(args.tokenFile, std::ios::binary);
    std::ostringstream read;
    read << in.rdbuf();
    std::string text = read.str();
    if (!in || text.empty() || text.size() > 4096)
      return ctx.Fail(kExitFile, "cannot read a token from " + args.tokenFile);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    options.token = text;
    options.requireToken = true;  // a token given is asked for, on the loopback too
  }
  serve::Server server(options);
  server.Route("GET", "/api/ports", [](const serve::Request&) { return Ports(); });
  std::optional<wallview::WallView> view;
  view.emplace(server, wallview::Settings{ctx.options.log, ctx.options.log ? ctx.options.logPath : ""});
  // Browsers ask for an icon of their own accord; the page has none.
  server.Route("GET", "/favicon.ico", [](const serve::Request&) { return serve::Response{204, "", "", {}}; });
  if (!server.Start(&why)) return ctx.Fail(kExitPort, "cannot serve on " + args.listen + ": " + why);
  const std::string url = server.PageUrl();
  ctx.Human() << "Serving the wall view on " << url << "\n"
              << "Stop it with Ctrl-C.\n";
  ctx.Human().flush();
  if (!args.noBrowser && !OpenInBrowser(url))
    ctx.Err() << "corvant: no browser to open; open " << url << " yourself\n";
  // A stop (Ctrl-C, SIGTERM, SIGHUP, a closed console) ends the run.
  while (!StopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The jobs end at their next exchange and answer before the server goes.
  view.reset();
  server.Stop();
  return ctx.Fail(kExitInterrupted, StoppedBy() + "; the wall view is no longer served");
}

}  // namespace

void SetupServe(CLI::App& app, Chosen& chosen) {
  const auto args = std::make_shared<ServeArgs>();
  auto* sub = app.add_subcommand("serve", "the wall in a browser: a page and a JSON API on this machine");
  sub->add_option("--listen", args->listen,
                  "ADDRESS:PORT to serve on (default 127.0.0.1:0, a free port on the loopback); any "
                  "other address than the loopback requires a token");
  sub->add_flag("--no-browser", args->noBrowser, "print the page's address, open no browser");
  sub->add_option("--token-file", args->tokenFile,
                  "FILE holding the token requests must bear, on the loopback too (default: none on the "
                  "loopback, one made at start elsewhere)");
  WhenChosen(*sub, chosen, IdUse::NotApplicable, [args](RunContext& ctx) { return RunServe(ctx, *args); });
}

}  // namespace corvant::cli
