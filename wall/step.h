// One command run on a line, as a value: the exchanges it made, what the
// module and the window said, and how it ended. Every front-end shows and
// records a step from this; none of it prints.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "commands/texts.h"
#include "link/frames.h"
#include "link/link.h"
#include "link/result.h"
#include "platform/comm.h"

namespace corvant::wall {

// One exchange as the traffic log shows it.
struct Exchange {
  std::string clock;     // wall-clock time the request went out, "14:02:11.408"
  std::string tx;        // the transmit line
  std::string rx;        // the receive line; empty when no complete reply came
  std::vector<std::string> discarded;  // bytes set aside around it, a line each
  double latencyMs = 0;  // request written to reply complete (or given up)
  std::chrono::system_clock::time_point sentAt{};  // `clock`, with its date
};

// How a step ended, one way per thing a front-end tells apart.
enum class StepEnd {
  Ok,
  Interrupted,  // a stop came first: nothing was sent
  Declined,     // not confirmed: nothing ran
  PortFailed,   // the port could not be reopened
  Timeout,
  Nak,
  CheckError,
  ReadError,  // the line failed while receiving, or a malformed reply
};

// "ok", "interrupted", "declined", "port-error", "timeout", "nak",
// "check-error", "read-error": the names JSON, tables and logs use.
const char* StepEndName(StepEnd end);

// One command run through the sequence.
struct Step {
  Command command = Command::CheckVersion;
  std::uint8_t id = 1;
  std::optional<ResultCode> result;  // nullopt: not confirmed, nothing ran
  std::string status;                // the message bar's text, as given
  std::string dialog;                // the failure dialog's text
  std::vector<std::string> memo;     // result memo lines
  std::vector<Exchange> exchanges;
  std::array<std::uint8_t, kRxBufferSize> reply{};  // RxBuffer after the exchange
  bool portFailed = false;                          // the port could not be reopened
  CommFailure portFailure;
  bool interrupted = false;  // Ctrl-C came first: nothing was sent

  bool Ok() const { return !interrupted && result && *result == rcOk; }
  StepEnd Ending() const;
  const char* FailureName() const { return StepEndName(Ending()); }
};

// What one command needs of the selection and the fields.
struct Target {
  std::uint8_t id = 1;
  std::uint8_t board = 1;  // Local ID
  std::uint8_t level = 0;  // the board kind's level; the other is sent as 0
  NetworkOctets octets{};  // what network set writes
};

// "version", "get-ip", ... for a command.
const char* CommandName(Command command);

// The one-line text of a failed open: "cannot open COM3: ...".
std::string OpenFailureMessage(const std::string& port, const CommFailure& failure);

// A step as a JSON object: its request, result, the window's texts, and its
// exchanges when `withExchanges`.
nlohmann::ordered_json StepJson(const Step& step, bool withExchanges);

}  // namespace corvant::wall
