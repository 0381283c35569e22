// The ten commands and every text the operator sees for their outcomes.
// One table, used by the window and the command-line tool alike.
#pragma once

#include <string>

#include "link/result.h"

namespace corvant {

enum class Command {
  CheckVersion, GetIp, SetIp, DefaultIp, GetMac, SetAdjust, GetAdjust, PowerOn, PowerOff,
  FactoryMode
};

struct CommandTexts {
  const char* success;        // message bar on rcOk
  const char* nakDialog;      // dialog on rcNak
  const char* timeoutDialog;  // dialog on rcTimeout
};
const CommandTexts& TextsFor(Command command);

inline constexpr const char* kStatusNak = "Invalid Comand...";
inline constexpr const char* kStatusTimeout = "Timed Out...";
inline constexpr const char* kStatusChecksum = "Check-Sum Error...";
inline constexpr const char* kStatusOther = "Error...";
inline constexpr const char* kDialogChecksum = "Retry again...";
inline constexpr const char* kDialogOther = "Unkonwn Error...";
inline constexpr const char* kAreYouSure = "Are you sure?";

// What the operator is shown for a result: the message-bar text and, for a
// failure, the dialog text (empty on success).
struct Outcome {
  std::string status;
  std::string dialog;
};
Outcome OutcomeFor(Command command, ResultCode code);

}  // namespace corvant
