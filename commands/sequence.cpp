/*
 * Maps each command to a callable that runs one exchange, then runs it between the host's
 * BeginCommand and EndCommand. OperationFor binds to the window's operations, OperationOn to a
 * given line, view and address. RunCommand accepts either, reports the outcome through the host,
 * and keeps events flowing during the waits after a power command.
 */
#include "commands/sequence.h"

#include <algorithm>
#include <cmath>

#include "commands/operations.h"
#include "link/frames.h"
#include "link/link.h"
#include "platform/tick.h"

namespace corvant {

std::function<ResultCode()> OperationFor(Command command) {
  switch (command) {
    case Command::CheckVersion: return QueryVersion;
    case Command::GetIp: return [] { return TransferNetworkConfiguration(false); };
    case Command::SetIp: return [] { return TransferNetworkConfiguration(true); };
    case Command::DefaultIp: return SendNetworkDefaultRequest;
    case Command::GetMac: return QueryMacAddress;
    case Command::SetAdjust: return SetAdjustment;
    case Command::GetAdjust: return GetAdjustment;
    case Command::PowerOn: return [] { return SendPowerRequest(kCmdPowerOn); };
    case Command::PowerOff: return [] { return SendPowerRequest(kCmdPowerOff); };
    case Command::FactoryMode: return SendFactoryModeRequest;
  }
  // Reached only by a value outside the cases above; the result is a failure code without any
  // exchange.
  return [] { return rcReadError; };
}

std::function<ResultCode()> OperationOn(Line& line, const CommandView& view, Command command,
                                        const Addressing& a) {
  // Pointers keep [=] from copying the line and the view, so both must outlive the returned
  // function. The addressing is captured by value and may change or go away afterwards.
  Line* l = &line;
  const CommandView* v = &view;
  switch (command) {
    case Command::CheckVersion: return [=] { return QueryVersionOn(*l, *v, a.id); };
    case Command::GetIp: return [=] { return GetNetworkOn(*l, *v, a.id); };
    case Command::SetIp: return [=] { return SetNetworkOn(*l, *v, a.id, a.octets); };
    case Command::DefaultIp:
      return [=] { return l->Send(Request::NetworkDefault, BuildNetworkDefaultRequest(a.id)); };
    case Command::GetMac: return [=] { return QueryMacOn(*l, *v, a.id); };
    case Command::SetAdjust: return [=] { return SetAdjustmentOn(*l, *v, a.id, a.board, a.level); };
    case Command::GetAdjust: return [=] { return GetAdjustmentOn(*l, *v, a.id, a.board); };
    case Command::PowerOn:
      return [=] { return l->Send(Request::PowerOn, BuildPowerRequest(kCmdPowerOn, a.id)); };
    case Command::PowerOff:
      return [=] { return l->Send(Request::PowerOff, BuildPowerRequest(kCmdPowerOff, a.id)); };
    case Command::FactoryMode:
      return [=] { return l->Send(Request::FactoryMode, BuildFactoryModeRequest(a.id)); };
  }
  return [] { return rcReadError; };
}

// Returns nullopt only when the default-IP question is not answered Yes; BeginCommand and
// EndCommand are then both skipped.
std::optional<ResultCode> RunCommand(CommandHost& host, Command command,
                                     const std::function<ResultCode()>& operation) {
  if (command == Command::DefaultIp &&
      host.Boxes().Show(kAreYouSure, BoxKind::Confirmation, BoxButtons::YesNo) != BoxAnswer::Yes)
    return std::nullopt;
  host.BeginCommand();  // a failed reopen shows up as the exchange's own failure
  const ResultCode r = operation();
  const Outcome outcome = OutcomeFor(command, r);
  if (r == rcOk) {
    // Only a successful power command waits, and the status and EndCommand come after the wait.
    if (command == Command::PowerOn) WaitWithMessages(host.Pump(), kPowerOnWaitSeconds);
    if (command == Command::PowerOff) WaitWithMessages(host.Pump(), kPowerOffWaitSeconds);
    host.ShowStatus(outcome.status);
  } else {
    host.ShowStatus(outcome.status);
    host.Boxes().Show(outcome.dialog, BoxKind::Information, BoxButtons::Yes);
  }
  host.EndCommand();
  return r;
}

std::optional<ResultCode> RunCommand(CommandHost& host, Command command) {
  return RunCommand(host, command, OperationFor(command));
}

void WaitWithMessages(EventPump& pump, float seconds) {
  const double ms = static_cast<double>(seconds) * 1000.0;
  // NaN, infinite, zero and negative times return at once; with the cap below, the cast stays
  // within 32 bits.
  if (!std::isfinite(ms) || ms <= 0.0) return;
  const auto wait = static_cast<std::uint32_t>(std::min(ms, 4294967295.0));
  const std::uint32_t start = TickCount();
  for (;;) {
    // For example, a start of 4294967290 and a tick of 10 give 16 ms elapsed. A wait of 125 ms
    // asks for slices of 50, 50 and 25 if each lasts its full time.
    const std::uint32_t elapsed = TickCount() - start;  // wrap-safe
    if (elapsed >= wait) return;
    // Bounded slices: the tick may be driven from outside, so don't trust
    // one long sleep to line up with it.
    const int slice = static_cast<int>(std::min<std::uint32_t>(wait - elapsed, 50));
    // The caller is not told of the early end, so RunCommand still shows the status and calls
    // EndCommand.
    if (!pump.ProcessEvents(slice)) return;  // asked to quit
  }
}

}  // namespace corvant
