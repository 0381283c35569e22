/*
 * Turns a command and the result code of its exchange into the message-bar text and the dialog
 * text. Success, refusal and timeout take their wording from the command's row in one table, while
 * a checksum error and other failures read the same for each command.
 */
#include "commands/texts.h"

namespace corvant {
namespace {

constexpr const char* kCable = "Check the 'Cable connection'...";
constexpr const char* kIpBoard = "Check the IP Board...";
constexpr const char* kSet = "Check the SET...";

// The rows stand in the order of Command, whose value is the index: GetMac is 4 and takes the
// fifth row. A command inserted or moved in the enum needs the same change here.
const CommandTexts kTexts[] = {
    {"Check the Version...", kIpBoard, kCable},
    {"Get the TCP/IP Information Values(IP)...", kIpBoard, kCable},
    {"Set the TCP/IP Information Values(IP)...", kSet, kCable},
    {"Set the TCP/IP Information Default Values(IP)...", kSet, kCable},
    {"Get the TCP/IP Information Values(MAC)...", kSet, kCable},
    {"Set De-Emphasis/Equaliztion Data...", "Check the SET(or Power-On)...",
     "Check the 'Cable connection'(or Power-On)..."},
    {"Get De-Emphasis/Equaliztion Data...", "Check the SET(or Power-On)...",
     "Check the 'Cable connection'(or Power-On)..."},
    {"Power On...", "Check the IP Board(Power on if the state does not work)...",
     "Check the 'Cable connection'(Power on if the state does not work)..."},
    {"Power Off...", "Check the IP Board(Power off if the state does not work)...",
     "Check the 'Cable connection'(Power off if the state does not work)..."},
    {"Factory mode...", kSet, kCable},
};

}  // namespace

const CommandTexts& TextsFor(Command command) { return kTexts[static_cast<int>(command)]; }

Outcome OutcomeFor(Command command, ResultCode code) {
  const CommandTexts& t = TextsFor(command);
  if (code == rcOk) return {t.success, ""};
  if (code == rcNak) return {kStatusNak, t.nakDialog};
  if (code == rcTimeout) return {kStatusTimeout, t.timeoutDialog};
  if (code == rcChecksumError) return {kStatusChecksum, kDialogChecksum};
  // Catches each code not matched above, so a new result code still shows a failure.
  return {kStatusOther, kDialogOther};
}

}  // namespace corvant
