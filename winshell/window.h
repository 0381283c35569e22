// The main window in plain Win32 (user32, gdi32, comctl32): every control
// made from the form layer's layout table, drawn the way the layout names,
// and the window services the core asks of a front-end (message boxes,
// pumped waits, queued input delivered after a command, a repaint at once).
#pragma once

#include <windows.h>

#include <array>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "form/layout.h"
#include "platform/ui.h"

namespace corvant::winshell {

// Child control identifiers: the layout table's index plus this base, so a
// probe that reads the table finds a control by name.
inline constexpr int kFirstControlId = 100;
inline constexpr const char* kFormClass = "CorvantMasterForm";

class Window : public MessageBoxes, public EventPump {
 public:
  explicit Window(HINSTANCE instance);
  ~Window() override;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  HWND Handle() const { return form_; }
  HWND Control(const std::string& name) const;
  void Present(int showCommand);

  // What the window does with a control's notification (its identifier and
  // code) and with the system's close request; set by what drives it.
  std::function<void(int id, int code)> onCommand;
  std::function<void()> onClose;
  // Enter pressed in the control holding the keyboard.
  std::function<void(HWND focus)> onReturn;

  // Runs the window until it is closed; returns the exit code.
  int Run();

  // MessageBoxes: caption and icon by kind; a box with Yes alone is the
  // system box with its OK button renamed.
  BoxAnswer Show(std::string_view text, BoxKind kind, BoxButtons buttons) override;
  // EventPump: waits asleep (MsgWaitForMultipleObjects) at most maxWaitMs
  // for input, then dispatches what is queued.
  bool ProcessEvents(int maxWaitMs) override;
  // The same for painting, timers and posted and sent messages alone: the
  // keyboard and mouse input is held back for DeliverQueuedInput, but a
  // close asked for by the title bar or Alt+F4 is heard.
  bool KeepPainted(int maxWaitMs) override;
  // Runs the input held back and queued while a command ran, in order,
  // dropping what is aimed at a disabled control.
  void DeliverQueuedInput();
  // Paints the window now, not when the queue next empties.
  void RepaintNow();
  // A control's tooltip (hints are in the system's encoding); empty: none.
  void SetHint(HWND control, const std::string& hint);
  // The background of an edit or memo.
  void SetBackground(HWND control, COLORREF colour);

  // Installs the hook that gives a box's buttons the form's labels; a test
  // may put one here that fails.
  static inline HHOOK(WINAPI* installBoxHook)(int, HOOKPROC, HINSTANCE, DWORD) = SetWindowsHookExW;

  // Window procedures of the classes this front-end registers.
  static LRESULT CALLBACK ContainerProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK FlatButtonProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK ImageProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

 private:
  struct Part {
    const form::Control* control = nullptr;
    HFONT font = nullptr;
    COLORREF text = 0;
    COLORREF back = 0;
    COLORREF field = 0;  // an edit's own background
    HBRUSH brush = nullptr;  // its background, for the children it holds
    bool textSet = false;
    bool hot = false, pressed = false;  // flat buttons
  };

  void Build();
  bool Pump(int maxWaitMs, DWORD wake, UINT kinds);
  bool HoldInput();
  bool TakeQueued(MSG* m, UINT first, UINT last, UINT kinds = 0);
  bool Reaches(HWND target) const;
  void DispatchInput(MSG& m);
  HWND Make(const form::Control& c, std::size_t index, HWND parent);
  Part* PartOf(HWND hwnd);
  HFONT FontFor(const form::Font& font);
  HBRUSH BrushFor(COLORREF colour);
  LRESULT Handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT ColourChild(HWND child, HDC dc, HWND container);
  void PaintContainer(HWND hwnd, Part& part);
  void PaintFlatButton(HWND hwnd, Part& part);
  bool Tab(bool backwards);
  void Dispatch(MSG& m);
  void PlaceOnScreen();

  HINSTANCE instance_;
  HWND form_ = nullptr;
  HWND tooltips_ = nullptr;
  bool quit_ = false;
  int exitCode_ = 0;
  // Input that came while the window only repainted, each with the
  // keyboard's state once it was taken (Shift held, for one).
  struct Held {
    MSG message;
    std::array<BYTE, 256> keys;
  };
  std::vector<Held> held_;
  std::map<HWND, Part> parts_;
  std::map<std::string, HWND> byName_;
  std::map<std::string, HFONT> fonts_;
  std::map<COLORREF, HBRUSH> brushes_;
};

// The colour a layout colour names: desktop roles from the system.
COLORREF ColourOf(form::Colour colour);

// The system box's icon for a box's kind.
UINT IconOf(BoxKind kind);

// Tells an exception as the form says (form/boxes.h), over `owner` while it shows.
void ReportException(HWND owner, std::string_view what);

// The text of a window, 8-bit as the core's texts are.
std::string TextOf(HWND hwnd);

}  // namespace corvant::winshell
