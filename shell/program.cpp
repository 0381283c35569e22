// corvant-master: the configurator window. It takes no arguments of its own.
#include <cstdio>
#include <exception>

#include "shell/application.h"

int main(int argc, char** argv) {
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
    corvant::shell::RunWindow(argc, argv, {});
  } catch (const std::exception& e) {
    // Only the application object itself can fail here; there is no box to show.
    std::fprintf(stderr, "corvant-master: %s\n", e.what());
  }
  return 0;
}
