// The window's behaviour as one table of scenarios, played against each
// front-end by a small driver: the Qt window and the Win32 window must pass
// the same rows. A row gives what the operator does, by control name as the
// layout table names it, and what the module does; then what must hold:
// the bytes the module received, the message bar, the boxes shown, every
// control named with its state and text.
//
// Steps, one action each unless joined by " & " (then given together, as
// an operator quicker than the window gives them: the first acts, the
// others meet the window busy with it):
//   click NAME             the left button at the control's middle
//   choose NAME ITEM       a list's item picked from its drop-down
//   type NAME TEXT         the control's text replaced by typed keys
//   close                  the window manager's close (title bar, Alt+F4)
//   answer A...            the next boxes' answers, in turn: Yes, No,
//                          Dismiss (the close box or Esc), Shut (the
//                          window is closed while the box is up, then its
//                          first button pressed); a box beyond them gets
//                          its first button
//   module LINE            a control command to the simulated module
// Expectations:
//   sent HEX               the next request the module received (in order);
//   sent nothing           none (more than those listed is a failure too)
//   bar TEXT               the message bar; "..." quoted to keep blanks
//   box KIND TEXT          the next box shown (in order); KIND is
//                          Information, Confirmation or Error
//   no box                 none (more than those listed is a failure too)
//   on NAME... / off NAME...        enabled, its holders too / not
//   checked NAME... / unchecked NAME...
//   text NAME TEXT         a control's text (\n for a line break)
//   closed                 the window has closed: the program is to end
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "platform/ui.h"

namespace corvant::scenario {

// Where every row starts: the window just made, its port list holding
// COM01, the simulated chain of display sets 1 and 3 at the end of it; a
// row that is `opened` begins with COM01 chosen and opened.
struct Row {
  const char* name;
  bool opened;
  std::vector<std::string> steps;
  std::vector<std::string> expect;
  // A front-end that cannot play the row, and why ("qt: ..." or "win32: ...").
  const char* notOn = nullptr;
};

const std::vector<Row>& Rows();
inline void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }
// The rows' names as test names: letters and digits only.
std::string TestName(const Row& row);

// One operator action.
struct Action {
  enum Kind { Click, Choose, Type, Close } kind = Click;
  std::string control;
  std::string text;
};

enum class Answer { Yes, No, Dismiss, Shut };

struct SeenBox {
  BoxKind kind;
  std::string text;
};

struct ControlState {
  bool enabled = false;  // and every control holding it
  bool checked = false;
  std::string text;  // line breaks as \n
};

// What a driver does for the player, on its front-end.
class FrontEnd {
 public:
  virtual ~FrontEnd() = default;
  // Gives the actions to the window system together, then runs the window
  // until it is idle again.
  virtual void Give(const std::vector<Action>& actions) = 0;
  // The next boxes' answers, in turn.
  virtual void SetAnswers(std::vector<Answer> answers) = 0;
  // The boxes shown so far, in order.
  virtual std::vector<SeenBox> Boxes() = 0;
  virtual ControlState State(const std::string& control) = 0;
  virtual bool Closed() = 0;
};

// The simulated module at the far end of COM01.
class Module {
 public:
  virtual ~Module() = default;
  // One of the simulator's control commands ("fault silent next").
  virtual void Control(const std::string& line) = 0;
  // The requests received so far, each as spaced hexadecimal ("02 30 ...").
  virtual std::vector<std::string> Received() = 0;
};

// Plays a row: for an opened row COM01 chosen and opened first (what that
// shows and sends is not the row's), then its steps; then checks its
// expectations, each failure a test failure.
void Play(const Row& row, FrontEnd& window, Module& module);

}  // namespace corvant::scenario
