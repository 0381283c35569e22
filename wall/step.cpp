/*
 * Reduces a finished command to the words and JSON that front-ends and the session log record.
 * Ending ranks the stop flag, the optional result and the port flag into one StepEnd, which
 * StepEndName turns into a fixed word. StepJson takes its result text from ResultName instead, so
 * a failed port shows there as a separate member. The functions keep no state and leave the step
 * unchanged.
 */
#include "wall/step.h"

#include "platform/os.h"
#include "wall/text.h"

namespace corvant::wall {

using json = nlohmann::ordered_json;

StepEnd Step::Ending() const {
  // The order decides: a stop wins over whatever else is set, and a missing result must be caught
  // before *result is read below. portFailed comes ahead of the switch so that the result code
  // cannot hide it.
  if (interrupted) return StepEnd::Interrupted;
  if (!result) return StepEnd::Declined;
  if (portFailed) return StepEnd::PortFailed;
  switch (*result) {
    case rcOk: return StepEnd::Ok;
    case rcTimeout: return StepEnd::Timeout;
    case rcNak: return StepEnd::Nak;
    case rcChecksumError: return StepEnd::CheckError;
    default: return StepEnd::ReadError;
  }
}

const char* StepEndName(StepEnd end) {
  switch (end) {
    case StepEnd::Ok: return "ok";
    case StepEnd::Interrupted: return "interrupted";
    case StepEnd::Declined: return "declined";
    case StepEnd::PortFailed: return "port-error";
    case StepEnd::Timeout: return "timeout";
    case StepEnd::Nak: return "nak";
    case StepEnd::CheckError: return "check-error";
    case StepEnd::ReadError: return "read-error";
  }
  return "read-error";
}

const char* CommandName(Command command) {
  switch (command) {
    case Command::CheckVersion: return "version";
    case Command::GetIp: return "get-ip";
    case Command::SetIp: return "set-ip";
    case Command::DefaultIp: return "default-ip";
    case Command::GetMac: return "mac";
    case Command::SetAdjust: return "adjust-set";
    case Command::GetAdjust: return "adjust-get";
    case Command::PowerOn: return "power-on";
    case Command::PowerOff: return "power-off";
    case Command::FactoryMode: return "factory-mode";
  }
  return "?";
}

std::string OpenFailureMessage(const std::string& port, const CommFailure& f) {
  std::string s = "cannot open " + port;
  const std::string device = ShownText(f.device);
  // The device is named only when the port text does not already contain it: port "COM3" with
  // device "COM3" adds nothing.
  if (!device.empty() && port.find(device) == std::string::npos) s += " (" + device + ")";
  s += std::string(": ") + OpenFailureText(f.kind);
  if (!f.detail.empty()) s += ": " + ShownText(f.detail);  // a network server's own words
  if (f.osError != 0) s += " [" + OsErrorText(f.osError) + "]";
  return s;
}

json StepJson(const Step& step, bool withExchanges) {
  json j = json::object();
  j["request"] = CommandName(step.command);
  j["id"] = step.id;
  j["result"] = step.interrupted ? "interrupted" : step.result ? ResultName(*step.result) : "declined";
  j["ok"] = step.Ok();
  j["status"] = step.status;
  if (!step.dialog.empty()) j["dialog"] = step.dialog;
  json memo = json::array();
  // Memo lines are raw module bytes, and dump() throws by default on a string that is not valid
  // UTF-8.
  for (const std::string& line : step.memo) memo.push_back(Latin1ToUtf8(line));
  j["memo"] = memo;
  if (step.portFailed) j["portError"] = OpenFailureText(step.portFailure.kind);
  if (withExchanges) {
    json xs = json::array();
    for (const Exchange& x : step.exchanges) {
      json e = {{"clock", x.clock}, {"tx", x.tx}, {"rx", x.rx}, {"latencyMs", x.latencyMs}};
      if (!x.discarded.empty()) e["setAside"] = x.discarded;
      xs.push_back(e);
    }
    j["exchanges"] = xs;
  }
  return j;
}

}  // namespace corvant::wall
