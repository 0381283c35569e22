// The roles the window's controls play for the form layer (form/main_form.h),
// as small interfaces, and the one service it asks of the window. Each
// front-end (the Qt window, the Win32 one) implements them with its own
// widgets; the form's tests implement them with plain objects. Texts are
// 8-bit strings, one byte per character (Latin-1), as in platform/ui.h;
// hints (tooltips) are in the system's own encoding, since they carry device
// paths.
#pragma once

#include <string>
#include <string_view>

#include "platform/ui.h"

namespace corvant {

// The colours the layout names: desktop colours by their role, and fixed ones.
enum class Colour { Default, ActiveBorder, Background, BtnFace, Window, Navy, Gray, Red, Black };

// A control that can be enabled and disabled (a disabled panel takes no
// input for anything it holds).
class Switchable {
 public:
  virtual ~Switchable() = default;
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool Enabled() const = 0;
};

// One of a pair of radio buttons. It raises its click whenever it becomes
// checked, by the operator or by SetChecked from code, and never when it
// was checked already; code may also uncheck it.
class RadioChoice : public Switchable {
 public:
  virtual bool Checked() const = 0;
  virtual void SetChecked(bool checked) = 0;
  virtual void SetHint(std::string_view hint) = 0;  // tooltip; empty for none
};

// A caption (the message bar) that can be painted at once, while a command
// holds the thread and no event loop runs.
class StatusCaption {
 public:
  virtual ~StatusCaption() = default;
  virtual void SetCaption(std::string_view text) = 0;
  virtual void RepaintNow() = 0;
};

// An editable drop-down list. Its items carry a number (data) and a hint;
// the shown text may be typed and then names no item. Raises its change
// when the operator chooses or types, never when code selects or shows.
class Selector : public ListControl, public Switchable {
 public:
  void SetEnabled(bool enabled) override = 0;
  virtual void Clear() = 0;
  virtual void AddItem(std::string_view text, int data, std::string_view hint) = 0;
  virtual int Count() const = 0;
  virtual int ItemData(int index) const = 0;
  virtual void SetItemHint(int index, std::string_view hint) = 0;
  virtual void SetHint(std::string_view hint) = 0;  // the list's own tooltip
  // The item the shown text names, or -1 when it names none.
  virtual int ItemIndex() const = 0;
  virtual std::string Text() const = 0;  // the shown text
  // No item selected, `text` shown.
  virtual void ShowText(std::string_view text) = 0;
  // The text of item `index` in place of whatever is shown, the selection
  // left as it is; an index outside the items does nothing.
  virtual void ShowItemText(int index) = 0;
};

// A memo whose background the form chooses (the traffic logs' button face).
class ShadedMemo : public Memo {
 public:
  virtual void SetBackground(Colour colour) = 0;
};

// What the form asks of the window as a whole.
class WindowService : public MessageBoxes {
 public:
  // The box for an exception that reached the top of a handler; the
  // program goes on.
  virtual void ReportException(std::string_view what) = 0;
  // Closes the window; the front-end then raises the form's FormClose.
  virtual void Close() = 0;
  // Paints every control now: the exchange holds the thread without painting.
  virtual void RepaintNow() = 0;
  // Runs the input queued for the window, and what WaitForPaint held back,
  // in the order it was given, dropping what is aimed at a disabled control
  // (those a command disabled must not start another once it has ended).
  virtual void DeliverQueuedInput() = 0;
  // Runs pending window events once, waiting at most `maxWaitMs` (0: none)
  // for one to come.
  virtual void WaitForEvents(int maxWaitMs) = 0;
  // The same, but only painting, timers, posted work and the window's
  // close: input is held back for DeliverQueuedInput once the command ends.
  virtual void WaitForPaint(int maxWaitMs) = 0;
};

}  // namespace corvant
