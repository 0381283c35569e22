// The sequence every command handler runs: (confirm,) begin, one exchange,
// report the outcome in the message bar and, on failure, a dialog, end.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "commands/operations.h"
#include "commands/texts.h"
#include "link/result.h"
#include "platform/ui.h"

namespace corvant {

// What the sequence needs of the window (or of the command-line tool).
class CommandHost {
 public:
  virtual ~CommandHost() = default;
  virtual bool BeginCommand() = 0;  // empties the logs, disables controls, reopens the port
  virtual void EndCommand() = 0;    // re-enables controls by the connection state
  virtual void ShowStatus(std::string_view text) = 0;  // the message bar, in capitals
  virtual MessageBoxes& Boxes() = 0;
  virtual EventPump& Pump() = 0;    // keeps the window alive during the power waits
};

// Runs `command` with `operation` as its exchange. Returns the result code,
// or nullopt when a confirmation was declined and nothing ran.
std::optional<ResultCode> RunCommand(CommandHost& host, Command command,
                                     const std::function<ResultCode()>& operation);

// The operation each command runs (the core's builders and operations).
std::function<ResultCode()> OperationFor(Command command);

// What a command addresses on a line other than the window's.
struct Addressing {
  std::uint8_t id = 1;
  std::uint8_t board = 1;   // Local ID
  std::uint8_t level = 0;   // the board kind's level
  NetworkOctets octets{};   // what network set writes
};
// The command's operation on `line`, decoding into `view`.
std::function<ResultCode()> OperationOn(Line& line, const CommandView& view, Command command,
                                        const Addressing& a);

// Runs one command by its standard operation.
std::optional<ResultCode> RunCommand(CommandHost& host, Command command);

// Waits `seconds` (truncated to whole ms) by the tick, keeping the window
// alive through the pump; ends early when the program is asked to quit. A
// negative or non-finite wait returns at once.
void WaitWithMessages(EventPump& pump, float seconds);

inline constexpr float kPowerOnWaitSeconds = 15.0f;
inline constexpr float kPowerOffWaitSeconds = 2.0f;

}  // namespace corvant
