// `corvant ports`: the serial device map as the window lists it, with a
// trial open of each port so the operator learns why one cannot be used,
// and the USB adapter behind each port so that two can be told apart.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <memory>

#include "platform/comm.h"
#include "platform/device_map.h"
#include "platform/os.h"
#include "platform/serial_adapter.h"
#include "platform/telnet.h"
#include "platform/tls.h"
#include "serial/port_list.h"
#include "tools/cli/command_setup.h"
#include "tools/cli/wall_model.h"

namespace corvant::cli {

using json = nlohmann::ordered_json;

namespace {

const char* FailureKey(OpenFailure kind) {
  switch (kind) {
    case OpenFailure::None: return "ok";
    case OpenFailure::NoSuchPort: return "no-such-port";
    case OpenFailure::Missing: return "missing";
    case OpenFailure::Busy: return "busy";
    case OpenFailure::AccessDenied: return "permission-denied";
    case OpenFailure::NotSerial: return "not-serial";
    case OpenFailure::Other: return "error";
    case OpenFailure::Unreachable: return "unreachable";
    case OpenFailure::ServerRefused: return "server-refused";
  }
  return "error";
}

// How long `ports` gives a raw network port's server to refuse it after the
// connection: ser2net says so at once; a server on a slow link gets a round
// trip or two.
constexpr std::uint32_t kServerWordsMs = 200;

// Opens and closes the port through the driver alone: no line settings are
// changed and the one port of the program is left alone. While it is open
// the adapter's latency timer is read again: the driver may lower it for
// the time the program holds the port.
CommFailure Probe(const std::string& name, const std::string& device, int* latencyWhileOpen) {
  CommDriver& driver = ActiveCommDriver();
  const CommHandle h = driver.Open(name);
  if (h == kInvalidCommHandle) return driver.LastOpenFailure();
  CommFailure result;
  CommSettings settings;
  if (!driver.ReadSettings(h, &settings)) result.kind = OpenFailure::NotSerial;
  // A raw network port connects before its server has tried the device;
  // a server that then says why and closes did not give the port.
  if (const std::string words = driver.ServerRefusal(h, kServerWordsMs); !words.empty()) {
    result.kind = OpenFailure::ServerRefused;
    result.detail = words;
  }
  if (!device.empty()) *latencyWhileOpen = DescribeAdapter(device).latencyMs;
  driver.Close(h);
  return result;
}

// For shell completion: the names alone, and no port is touched.
int ListNames(RunContext& ctx, const std::vector<PortItem>& items) {
  json names = json::array();
  for (const PortItem& item : items) {
    if (!ctx.options.json) ctx.console.out << item.name << "\n";
    names.push_back(item.name);
  }
  ctx.doc["names"] = names;
  return kExitOk;
}

// What trying one port found: the adapter behind it, how the open went,
// and what the latency timer says.
struct PortCheck {
  bool network = false;
  SerialAdapter adapter;
  int latencyWhileOpen = -1;
  CommFailure failure;
  std::vector<std::string> latency;  // LatencyNotes
  bool insecure = false;             // a TLS port that checks nothing
};

PortCheck CheckPort(const PortItem& item) {
  PortCheck c;
  // A network port is tried by connecting and negotiating, as a command would.
  c.network = telnet::IsNetworkUrl(item.device);
  if (c.network) {
    const auto address = telnet::ParseNetworkUrl(item.device);
    c.insecure = address && address->tls.insecure;
  }
  if (!c.network) c.adapter = DescribeAdapter(item.device);
  c.failure = Probe(item.name, c.network ? "" : item.device, &c.latencyWhileOpen);
  c.latency = LatencyNotes(c.adapter.latencyMs, c.latencyWhileOpen);
  return c;
}

std::string OpenState(const PortCheck& c) {
  const CommFailure& f = c.failure;
  std::string state = f.kind == OpenFailure::None ? (c.network ? "connects" : "can be opened")
                                                  : OpenFailureText(f.kind);
  if (!f.detail.empty()) state += ": " + ShownText(f.detail);  // a server's own words
  if (f.osError != 0 && c.network) state += " [" + OsErrorText(f.osError) + "]";
  return state;
}

// The port's row, and beneath it the adapter, the latency and any advice.
void SayPort(std::ostream& o, const PortItem& item, const PortCheck& c) {
  std::string device = ShownText(item.device);  // the map file's text
  device.resize(std::max<std::size_t>(device.size(), 21), ' ');
  o << item.text << "  " << device << " " << OpenState(c) << "\n";
  const SerialAdapter& adapter = c.adapter;
  const std::string adapterText = AdapterText(adapter);
  if (!adapterText.empty()) o << "       " << adapterText << "\n";
  if (!adapter.byId.empty() && adapter.byId != item.device) o << "       " << adapter.byId << "\n";
  for (const std::string& line : c.latency) o << "       " << line << "\n";
  if (c.failure.kind == OpenFailure::AccessDenied) o << "       " << JoinDialoutAdvice() << "\n";
}

json UsbJson(const SerialAdapter& adapter) {
  json a = {{"vendorId", adapter.vendorId}, {"productId", adapter.productId},
            {"vendor", adapter.vendor},     {"product", adapter.product},
            {"serial", adapter.serial},     {"driver", adapter.driver}};
  // What Windows's device manager calls it.
  if (!adapter.instanceId.empty()) a["instanceId"] = adapter.instanceId;
  if (!adapter.hardwareId.empty()) a["hardwareId"] = adapter.hardwareId;
  return a;
}

json PortJson(const PortItem& item, const PortCheck& c) {
  const CommFailure& f = c.failure;
  const SerialAdapter& adapter = c.adapter;
  json j = {{"name", item.text},
            {"port", item.name},
            {"device", item.device},
            {"state", FailureKey(f.kind)},
            {"canOpen", f.kind == OpenFailure::None}};
  if (f.kind != OpenFailure::None) j["reason"] = OpenFailureText(f.kind);
  if (!f.detail.empty()) j["serverText"] = f.detail;
  if (c.network) j["network"] = true;
  if (c.insecure) j["warning"] = tls::kInsecureWarning;
  if (f.osError != 0) j["errno"] = f.osError;
  if (f.kind == OpenFailure::AccessDenied) j["advice"] = JoinDialoutAdvice();
  if (adapter.usb) j["adapter"] = UsbJson(adapter);
  if (!adapter.friendlyName.empty()) j["friendlyName"] = adapter.friendlyName;
  if (!adapter.byId.empty()) j["byId"] = adapter.byId;
  if (adapter.latencyMs >= 0 || c.latencyWhileOpen >= 0) {
    j["latencyTimerMs"] = adapter.latencyMs >= 0 ? adapter.latencyMs : c.latencyWhileOpen;
    if (c.latencyWhileOpen >= 0) j["latencyTimerMsWhileOpen"] = c.latencyWhileOpen;
    if (c.latency.size() > 1) j["latencyAdvice"] = c.latency.back();
  }
  return j;
}

// `namesOnly`: the port names, one a line, for shell completion.
int RunPorts(RunContext& ctx, bool namesOnly) {
  // The same list, in the same order, as the window shows.
  std::string mapProblem;
  const PortList list = PortListFromMap(ReadDeviceMap(&mapProblem));
  // An unreadable map is no proof that there are no ports.
  if (!mapProblem.empty()) return ctx.Fail(kExitFile, mapProblem);
  if (namesOnly) return ListNames(ctx, list.items);
  std::vector<std::string> skipped;
  for (const DeviceMapEntry& e : list.skipped) skipped.push_back(e.name + " " + e.device);

  std::ostream& o = ctx.Human();
  json ports = json::array();
  o << (list.items.empty() ? "No serial ports.\n" : "PORT   DEVICE                STATE\n");
  for (const PortItem& item : list.items) {
    const PortCheck check = CheckPort(item);
    if (check.insecure)
      ctx.console.err << "corvant: warning: " << item.text << ": " << tls::kInsecureWarning << "\n";
    SayPort(o, item, check);
    ports.push_back(PortJson(item, check));
  }
  for (const std::string& s : skipped) o << "(not listed, name outside COM1-COM60: " << s << ")\n";
  if (const char* file = std::getenv(kSerialMapVariable); file && *file && UsesDeviceMapFile())
    o << "Map: " << file << " (" << kSerialMapVariable << ")\n";
  ctx.doc["ports"] = ports;
  ctx.doc["skipped"] = skipped;
  return kExitOk;
}

}  // namespace

void SetupPorts(CLI::App& app, Chosen& chosen) {
  const auto namesOnly = std::make_shared<bool>(false);
  auto* sub = app.add_subcommand("ports",
                                 "list the serial ports (local and network), the USB adapter behind each, and whether "
                                 "each can be opened now");
  sub->add_flag("--names", *namesOnly, "print the port names only, opening none (for completion)");
  WhenChosen(*sub, chosen, IdUse::NotApplicable,
             [namesOnly](RunContext& ctx) { return RunPorts(ctx, *namesOnly); });
}

}  // namespace corvant::cli
