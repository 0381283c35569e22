/*
 * Supplies the scenario rows and turns a row's title into a test name. A row is plain text in
 * positional fields: title, whether the port is already open, steps, expectations. Nothing here
 * parses the steps or expectations, so a misspelled control or verb still compiles and can only
 * show up when the row is played. Steps within a row build on one another, while rows do not
 * depend on their place in the table. The title serves twice, as the label printed for the row and
 * as the source of its test name, so rewording it renames the test.
 */
#include "window_scenarios.h"

#include <cctype>

namespace corvant::scenario {

// "commands" in an on/off line stands for the seven command buttons.
const std::vector<Row>& Rows() {
  // Built on the first call and shared by later ones. The fifth field is left out in these rows
  // and so stays null, meaning that both front-ends play them. The request frames follow one
  // arithmetic, useful when adding a row: the third byte counts the bytes between itself and the
  // last two, and the next-to-last byte is the inverse of the sum of those before it, with carries
  // added back in. For 02 30 01 10 the sum is 43, giving BC. For the long frame with count 17 the
  // sum is 509, which folds to 09 + 05 = 0E, giving F1.
  static const std::vector<Row> rows = {
      // ---------------------------------------------------------- port
      {"start-up",
       false,
       {},
       {"checked rbComClose", "unchecked rbComOpen",
        "on Comport_select rbComOpen rbComClose ID_select sbClear sbClose",
        "off commands IP0 sDNS3 MAC0", "bar \"   \"", "sent nothing", "no box"}},
      {"open",
       false,
       {"choose Comport_select COM01", "click rbComOpen"},
       {"checked rbComOpen", "unchecked rbComClose", "off Comport_select",
        "on commands rbComOpen rbComClose IP0 sDNS3 MAC0 ID_select", "sent nothing", "no box"}},
      {"open a port that is not there",
       false,
       {"type Comport_select COM7", "click rbComOpen"},
       {"box Error Com. Port Error.. Try again!!", "checked rbComClose", "unchecked rbComOpen",
        "on Comport_select rbComOpen rbComClose", "off commands IP0", "sent nothing"}},
      {"close the port",
       true,
       {"click getIP", "click rbComClose"},
       {"checked rbComClose", "on Comport_select", "off commands IP0", "sent 02 31 02 10 00 BA 03",
        "bar GET THE TCP/IP INFORMATION VALUES(IP)..."}},

      // ---------------------------------------------------------- commands
      {"get the version",
       true,
       {"click checkVersion"},
       {"sent 02 30 01 10 BC 03", "bar CHECK THE VERSION...", "no box", "on commands",
        "off Comport_select"}},
      {"get the network settings of set 3",
       true,
       {"choose ID_select 3", "click getIP"},
       {"sent 02 31 02 30 00 9A 03", "bar GET THE TCP/IP INFORMATION VALUES(IP)...",
        "text IP0 192", "text IP3 10", "text Mask0 255", "text Gate3 1", "text sDNS3 4",
        "text tRead * Get Network Configuration", "no box"}},
      {"set the network settings typed",
       true,
       {"click getIP", "type IP0 10", "type IP1 1", "type IP2 2", "type IP3 3", "click setIP"},
       {"sent 02 31 02 10 00 BA 03",
        "sent 02 31 17 10 01 0A 01 02 03 FF FF FF 00 C0 A8 00 01 08 08 08 08 08 08 04 04 00 F1 03",
        "bar SET THE TCP/IP INFORMATION VALUES(IP)...", "no box"}},
      {"an octet over 255 is refused",
       true,
       {"type IP0 256"},
       {"box Information It's wrong", "text IP0 ", "sent nothing"}},
      {"defaults answered Yes",
       true,
       {"answer Yes", "click defaultIP"},
       {"box Confirmation Are you sure?", "sent 02 32 01 10 BA 03",
        "bar SET THE TCP/IP INFORMATION DEFAULT VALUES(IP)..."}},
      {"defaults answered No send nothing",
       true,
       {"answer No", "click defaultIP"},
       {"box Confirmation Are you sure?", "sent nothing", "bar \"   \"", "on commands"}},
      {"defaults dismissed by the close box send nothing",
       true,
       {"answer Dismiss", "click defaultIP"},
       {"box Confirmation Are you sure?", "sent nothing", "on commands"}},
      {"the MAC address",
       true,
       {"click getMAC"},
       {"sent 02 33 01 10 B9 03", "bar GET THE TCP/IP INFORMATION VALUES(MAC)...", "text MAC0 2", "text MAC1 67",
        "text MAC5 1", "no box"}},
      {"a board's level set and read",
       true,
       {"choose mID_select 2 (QI)", "choose DE_select 2 ( 500mVp-p / -6 Db)", "click setAdjust",
        "click getAdjust"},
       {"sent 02 51 03 12 00 02 95 03", "sent 02 52 01 12 98 03",
        "bar GET DE-EMPHASIS/EQUALIZTION DATA...", "no box"}},

      // ---------------------------------------------------------- failures
      {"a silent module",
       true,
       {"module fault silent next", "click getIP"},
       {"sent 02 31 02 10 00 BA 03", "bar TIMED OUT...",
        "box Information Check the 'Cable connection'...", "on commands", "off Comport_select"}},
      {"a refusal",
       true,
       {"module fault nak next", "click checkVersion"},
       {"sent 02 30 01 10 BC 03", "bar INVALID COMAND...", "box Information Check the IP Board..."}},
      {"a reply with a wrong check",
       true,
       {"module fault checkerror next", "click checkVersion"},
       {"sent 02 30 01 10 BC 03", "bar CHECK-SUM ERROR...", "box Information Retry again..."}},

      // ---------------------------------------------------------- top bar and lists
      {"CLEAR empties the outcome",
       true,
       {"click getIP", "click sbClear"},
       {"bar", "text tRead ", "text oRead ", "text mRead ", "text IP0 192"}},
      {"CLOSE answered No, then Yes",
       true,
       {"answer No", "click sbClose", "answer Yes", "click sbClose"},
       {"box Confirmation Are you sure?", "box Confirmation Are you sure?", "closed", "sent nothing"}},
      {"a list showing typed text that names no item runs nothing",
       true,
       {"click getIP", "type ID_select 10", "click checkVersion"},
       {"sent 02 31 02 10 00 BA 03", "text ID_select 1", "bar", "text tRead ", "no box"}},

      // ---------------------------------------------------------- input during a command
      {"input during an exchange acts after it where the command left controls enabled",
       true,
       {"click getIP & click checkVersion & click rbComClose & type IP3 7 & click sbClear"},
       {"sent 02 31 02 10 00 BA 03", "bar", "text tRead ", "text IP0 192", "text IP3 7",
        "checked rbComOpen", "on commands", "no box"}},
      {"input during the watch after a failure acts after the command",
       true,
       {"module fault silent next", "click checkVersion",
        "click getIP & type ID_select 3 & type IP0 9"},
       {"sent 02 30 01 10 BC 03", "sent 02 31 02 10 00 BA 03", "text ID_select 3", "text IP0 9",
        "text IP1 168", "bar GET THE TCP/IP INFORMATION VALUES(IP)...",
        "box Information Check the 'Cable connection'..."}},
      {"a close during an exchange ends the program after it",
       true,
       {"click getIP & close"},
       {"sent 02 31 02 10 00 BA 03", "closed", "no box"}},
      {"a close during the watch sends nothing",
       true,
       {"module fault silent next", "click checkVersion", "click getIP & close"},
       {"sent 02 30 01 10 BC 03", "closed", "box Information Check the 'Cable connection'..."}},
      {"a close while Are you sure? is up is no Yes",
       true,
       {"answer Shut", "click defaultIP"},
       {"box Confirmation Are you sure?", "sent nothing", "closed"}},
  };
  // The table has static storage, so references to rows and pointers to their titles stay usable
  // after this returns, for as long as the program's statics live.
  return rows;
}

// Joins the title's words in one pass, with a flag that says whether the next letter or digit
// starts a word. "start-up" becomes StartUp, and "an octet over 255 is refused" becomes
// AnOctetOver255IsRefused. Separators vanish, so titles that differ only in punctuation or
// spacing, such as "start-up" and "start up", give the same name; keep titles distinct in their
// letters and digits, because GoogleTest needs parameterised test names to be unique.
std::string TestName(const Row& row) {
  std::string name;
  // Starts true so that the first letter is raised as well.
  bool upper = true;
  for (const char* c = row.name; *c; ++c) {
    // The character functions of <cctype> are defined only for EOF and values that fit an unsigned
    // char; a plain char may be negative for a non-ASCII byte.
    const auto ch = static_cast<unsigned char>(*c);
    if (std::isalnum(ch)) {
      // Only a word's first character is changed. The rest keep their case, so "CLEAR empties"
      // gives CLEAREmpties, not ClearEmpties.
      name += upper ? static_cast<char>(std::toupper(ch)) : static_cast<char>(ch);
      // A digit clears the flag too, although raising it changes nothing: "2nd" would stay 2nd,
      // not become 2Nd.
      upper = false;
    } else {
      // A run of separators counts as one, since setting the flag again has no effect. An
      // apostrophe is also a separator: "board's" becomes BoardS.
      upper = true;
    }
  }
  // Empty when the title has no letter or digit at all, so each title needs at least one.
  return name;
}

}  // namespace corvant::scenario
