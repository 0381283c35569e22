// The message boxes as both windows show them: each box's buttons, which
// one is the default and which one Esc and the close box press, and how an
// exception that reached the top of a handler or of the program is told.
// A front-end maps these to its toolkit's box and keeps no rule of its own.
#pragma once

#include <vector>

#include "form/layout.h"
#include "platform/ui.h"

namespace corvant::form {

// A box's button: its label (with its access key) and what pressing it answers.
struct BoxButton {
  const char* label;
  BoxAnswer answer;
};

// The buttons of a box, left to right. The first is the default; the last
// is the cancel button, pressed by Esc and by the close box (No where
// there is one, so that dismissing a question never answers Yes).
std::vector<BoxButton> ButtonsOf(BoxButtons buttons);

// An exception is told in a box of its own: titled with the application's
// title, the error's icon, the system's one OK button, and the system's
// words in the system's encoding (they are not the program's texts).
inline constexpr const char* kExceptionCaption = kApplicationTitle;
inline constexpr BoxKind kExceptionKind = BoxKind::Error;
// A start that failed is told in that box; the program then ends as after
// a close, since the box has said all there is to say.
inline constexpr int kStartFailureExitCode = 0;

}  // namespace corvant::form
