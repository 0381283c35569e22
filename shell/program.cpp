// corvant-master: the configurator window. Its only options are --help and
// --version, which print and end without opening the window; Qt's own
// options (-platform, -display) go to Qt.
#include <cstdio>
#include <cstring>
#include <exception>

#include "corvant/version.h"
#include "form/boxes.h"
#include "shell/application.h"

namespace {

// Printed with fputs, not as a printf format, so a percent sign added here would need no doubling.
const char* const kHelp =
    "Usage: corvant-master [--help] [--version]\n"
    "The configurator window: reads and sets the network (IP) board of display\n"
    "sets over their RS-232 control line (115200 baud, 8N1), Global IDs 1 to 9 on\n"
    "one daisy chain. Choose the port and the Global ID, choose Open, then one\n"
    "button per operation.\n"
    "\n"
    "Options:\n"
    "  --help     print this text and exit\n"
    "  --version  print the program's version and exit\n"
    "\n"
    "Environment:\n"
    "  CORVANT_SERIAL_MAP  a file of lines such as \"COM3 /dev/ttyUSB0\" or\n"
    "                      \"COM3 /dev/serial/by-id/usb-FTDI_...-port0\" that numbers\n"
    "                      the ports; without it the machine's serial devices are\n"
    "                      numbered COM1 upward (ttyS*, then ttyUSB*, ttyACM*)\n"
    "\n"
    "Opening a real port needs the dialout group. corvant(1) does the same\n"
    "operations from a shell; corvant-sim(1) plays display sets on a\n"
    "pseudo-terminal.\n";

}  // namespace

int main(int argc, char** argv) {
  // The first option recognised wins: "--version --help" prints the version and never reaches the
  // help. An argument that matches neither is passed over without an error, because it may be one
  // of Qt's, and argv goes on to RunWindow unchanged.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("corvant-master %s\n", corvant::kProgramVersion);
      return 0;
    }
  }
  // Comes after the option loop, so --help and --version work without a display, and before
  // RunWindow, because Qt ends the process by itself when it cannot connect to a display: no
  // exception would reach the catch below.
  if (!corvant::shell::HaveDisplay()) {
    std::fprintf(
        stderr,
        "corvant-master: there is no display to show the window on (DISPLAY is not set).\n"
        "Run it in a desktop session (or ssh -X from one). To see the window without a\n"
        "display, draw it into a picture on a virtual X server:\n"
        "  xvfb-run -a -s '-screen 0 1024x1024x24' corvant-master-shot window.png "
        "[--open COM1] [--command get-tcpip]\n");
    return 1;
  }
  try {
    // The window's exit code becomes the program's.
    return corvant::shell::RunWindow(argc, argv, {});
  } catch (const std::exception& e) {
    // Only the application object itself can fail here; there is no box to show.
    std::fprintf(stderr, "corvant-master: %s\n", e.what());
  }
  // Reached only through the catch, since the try block returns otherwise; a failed start thus has
  // its own named exit code.
  return corvant::form::kStartFailureExitCode;
}
