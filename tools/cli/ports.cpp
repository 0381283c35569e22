// `corvant ports`: the serial device map as the window lists it, with a
// trial open of each port so the operator learns why one cannot be used.
#include <algorithm>

#include "platform/comm.h"
#include "platform/device_map.h"
#include "serial/port_list.h"
#include "tools/cli/run_context.h"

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
  }
  return "error";
}

// Opens and closes the port through the driver alone: no line settings are
// changed and the one port of the program is left alone.
CommFailure Probe(const std::string& name) {
  CommDriver& driver = ActiveCommDriver();
  const CommHandle h = driver.Open(name);
  if (h == kInvalidCommHandle) return driver.LastOpenFailure();
  CommFailure result;
  CommSettings settings;
  if (!driver.ReadSettings(h, &settings)) result.kind = OpenFailure::NotSerial;
  driver.Close(h);
  return result;
}

}  // namespace

int RunPorts(RunContext& ctx) {
  // The same list, in the same order, as the window shows.
  const PortList list = PortListFromMap(ReadDeviceMap());
  const std::vector<PortItem>& items = list.items;
  std::vector<std::string> skipped;
  for (const DeviceMapEntry& e : list.skipped) skipped.push_back(e.name + " " + e.device);

  std::ostream& o = ctx.Human();
  json ports = json::array();
  if (items.empty())
    o << "No serial ports.\n";
  else
    o << "PORT   DEVICE                STATE\n";
  for (const PortItem& item : items) {
    const CommFailure f = Probe(item.name);
    std::string state = f.kind == OpenFailure::None ? "can be opened" : OpenFailureText(f.kind);
    std::string device = item.device;
    device.resize(std::max<std::size_t>(device.size(), 21), ' ');
    o << item.text << "  " << device << " " << state << "\n";
    json j = {{"name", item.text},
              {"port", item.name},
              {"device", item.device},
              {"state", FailureKey(f.kind)},
              {"canOpen", f.kind == OpenFailure::None}};
    if (f.kind != OpenFailure::None) j["reason"] = OpenFailureText(f.kind);
    if (f.osError != 0) j["errno"] = f.osError;
    ports.push_back(j);
  }
  for (const std::string& s : skipped) o << "(not listed, name outside COM1-COM60: " << s << ")\n";
  if (const char* file = std::getenv(kSerialMapVariable); file && *file && UsesDeviceMapFile())
    o << "Map: " << file << " (" << kSerialMapVariable << ")\n";
  ctx.doc["ports"] = ports;
  ctx.doc["skipped"] = skipped;
  return kExitOk;
}

}  // namespace corvant::cli
