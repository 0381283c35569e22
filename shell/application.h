// The program entry shared by the window and its screenshot tool: the
// application object, the two windows, the event loop, and the report of an
// exception that escapes.
#pragma once

#include <functional>

namespace corvant::shell {

class TMainForm;

// True when Qt has somewhere to draw (an X or Wayland display, or a
// platform chosen explicitly).
bool HaveDisplay();

// Runs the window until it closes. `beforeShow` (may be empty) gets the main
// window before the loop starts. Returns the event loop's code.
int RunWindow(int& argc, char** argv, const std::function<void(TMainForm&)>& beforeShow);

}  // namespace corvant::shell
