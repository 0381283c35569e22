// The window's scenario table (tests/scenarios) played against the Win32
// window under Wine: the real window, real input through the system's
// queue (SendInput), the system's own message boxes answered from a second
// thread as an operator would, and COM1 mapped by Wine to the Linux
// simulator's pseudo-terminal. with-sim.sh starts the simulator for each
// row and says where its control input and its log are.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui.h"
#include "tools/sim/simulator.h"
#include "scenarios/window_scenarios.h"
#include "winshell/main_window.h"
#include "winshell/window.h"

namespace corvant::winshell {
namespace {

using scenario::Action;
using scenario::Answer;

std::string WindowText(HWND hwnd) {
  std::string text = TextOf(hwnd), out;
  for (const char c : text)
    if (c != '\r') out += c;
  return out;
}

class Win32Window : public scenario::FrontEnd {
 public:
  Win32Window() : window_(GetModuleHandleW(nullptr)) {
    window_.Win().Present(SW_SHOWNORMAL);
    SetForegroundWindow(Form());
    Settle();
    answerer_ = std::thread([this] { AnswerBoxes(); });
  }
  ~Win32Window() override {
    running_ = false;
    answerer_.join();
  }

  void Give(const std::vector<Action>& actions) override {
    std::vector<INPUT> in;
    for (const Action& a : actions) {
      switch (a.kind) {
        case Action::Click: ClickAt(Control(a.control), &in); break;
        case Action::Type: Typing(Control(a.control), a.text, &in); break;
        case Action::Close:  // Alt+F4, as the window manager's close comes on Windows
          Key(VK_MENU, 0, &in);
          Key(VK_F4, 0, &in);
          Key(VK_F4, KEYEVENTF_KEYUP, &in);
          Key(VK_MENU, KEYEVENTF_KEYUP, &in);
          break;
        case Action::Choose: {
          // Picked from the drop-down: what was given before goes first.
          Send(&in);
          Settle();
          HWND list = Control(a.control);
          const int index = static_cast<int>(SendMessageA(list, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                                          reinterpret_cast<LPARAM>(a.text.c_str())));
          EXPECT_GE(index, 0) << a.text;
          SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
          SendMessageW(GetParent(list), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(list), CBN_SELCHANGE),
                       reinterpret_cast<LPARAM>(list));
          break;
        }
      }
    }
    Send(&in);
    Settle();
  }

  void SetAnswers(std::vector<Answer> answers) override {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.assign(answers.begin(), answers.end());
  }

  std::vector<scenario::SeenBox> Boxes() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return boxes_;
  }

  scenario::ControlState State(const std::string& name) override {
    HWND hwnd = Control(name);
    scenario::ControlState s;
    s.enabled = true;
    for (HWND at = hwnd; at; at = GetParent(at)) {
      s.enabled = s.enabled && IsWindowEnabled(at);
      if (at == Form()) break;
    }
    wchar_t cls[32] = {};
    GetClassNameW(hwnd, cls, 32);
    if (std::wstring(cls) == L"Button") s.checked = SendMessageW(hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED;
    s.text = WindowText(hwnd);
    return s;
  }

  bool Closed() override { return !IsWindowVisible(Form()); }

 private:
  HWND Form() { return window_.Win().Handle(); }
  HWND Control(const std::string& name) {
    HWND hwnd = window_.Win().Control(name);
    if (!hwnd) throw std::runtime_error("no control " + name);
    return hwnd;
  }

  // Runs what the window has queued, and what that queues in turn.
  void Settle() {
    for (int i = 0; i < 20 && !Closed(); ++i) window_.Win().ProcessEvents(10);
  }

  static void Send(std::vector<INPUT>* in) {
    if (!in->empty()) SendInput(static_cast<UINT>(in->size()), in->data(), sizeof(INPUT));
    in->clear();
  }

  static void Key(WORD vk, DWORD flags, std::vector<INPUT>* in) {
    INPUT key{};
    key.type = INPUT_KEYBOARD;
    key.ki.wVk = vk;
    key.ki.dwFlags = flags;
    in->push_back(key);
  }

  // The left button at the middle of a window; the place travels with each
  // event, so no earlier pointer move can shift it.
  static void ClickAt(HWND hwnd, std::vector<INPUT>* in) {
    RECT r;
    GetWindowRect(hwnd, &r);
    wchar_t cls[32] = {};
    GetClassNameW(hwnd, cls, 32);
    if (std::wstring(cls) == L"ComboBox") {  // its typing field, not the dropped list's height
      COMBOBOXINFO info{};
      info.cbSize = sizeof info;
      if (GetComboBoxInfo(hwnd, &info) && info.hwndItem) GetWindowRect(info.hwndItem, &r);
    }
    const int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
    for (const DWORD flag : {DWORD{MOUSEEVENTF_MOVE}, DWORD{MOUSEEVENTF_LEFTDOWN}, DWORD{MOUSEEVENTF_LEFTUP}}) {
      INPUT one{};
      one.type = INPUT_MOUSE;
      one.mi.dx = (x * 65536 + 32768) / GetSystemMetrics(SM_CXSCREEN);
      one.mi.dy = (y * 65536 + 32768) / GetSystemMetrics(SM_CYSCREEN);
      one.mi.dwFlags = flag | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
      in->push_back(one);
    }
  }

  // Clicked into, everything in it selected (Home, Shift+End), then typed.
  static void Typing(HWND hwnd, const std::string& text, std::vector<INPUT>* in) {
    ClickAt(hwnd, in);
    Key(VK_HOME, 0, in);
    Key(VK_HOME, KEYEVENTF_KEYUP, in);
    Key(VK_SHIFT, 0, in);
    Key(VK_END, KEYEVENTF_EXTENDEDKEY, in);
    Key(VK_END, KEYEVENTF_EXTENDEDKEY | KEYEVENTF_KEYUP, in);
    Key(VK_SHIFT, KEYEVENTF_KEYUP, in);
    if (text.empty()) {
      Key(VK_DELETE, 0, in);
      Key(VK_DELETE, KEYEVENTF_KEYUP, in);
    }
    for (const char c : text)
      for (const DWORD up : {DWORD{0}, DWORD{KEYEVENTF_KEYUP}}) {
        INPUT key{};
        key.type = INPUT_KEYBOARD;
        key.ki.wScan = static_cast<WORD>(static_cast<unsigned char>(c));
        key.ki.dwFlags = KEYEVENTF_UNICODE | up;
        in->push_back(key);
      }
  }

  // The operator at the boxes: each box of this process, as it shows,
  // recorded and answered with the next answer given (its first button
  // when none is left).
  void AnswerBoxes() {
    while (running_) {
      HWND box = OpenBox();
      if (!box) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      Answer answer = Answer::Yes;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        boxes_.push_back(Seen(box));
        if (!answers_.empty()) {
          answer = answers_.front();
          answers_.pop_front();
        }
      }
      std::vector<HWND> buttons;
      for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        wchar_t cls[32] = {};
        GetClassNameW(c, cls, 32);
        if (std::wstring(cls) == L"Button" && IsWindowVisible(c)) buttons.push_back(c);
      }
      if (buttons.empty()) {
        ADD_FAILURE() << "a box without buttons";
        PostMessageW(box, WM_CLOSE, 0, 0);
        answer = Answer::Dismiss;
      }
      switch (answer) {
        case Answer::Yes: PostMessageW(buttons.front(), BM_CLICK, 0, 0); break;
        case Answer::No: PostMessageW(buttons.back(), BM_CLICK, 0, 0); break;
        case Answer::Dismiss: PostMessageW(box, WM_CLOSE, 0, 0); break;
        case Answer::Shut:
          // The main window is asked to close, as taskkill asks it, while
          // the box is up; then Yes is pressed. Both are posted to the one
          // thread, so the close is taken first, whatever the machine's
          // load; a click for a box already gone is dropped.
          PostMessageW(Form(), WM_CLOSE, 0, 0);
          PostMessageW(buttons.front(), BM_CLICK, 0, 0);
          break;
      }
      for (int i = 0; i < 250 && IsWindow(box); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  static HWND OpenBox() {
    struct Found {
      DWORD process;
      HWND box = nullptr;
    } found{GetCurrentProcessId()};
    EnumWindows(
        [](HWND hwnd, LPARAM lp) -> BOOL {
          auto* f = reinterpret_cast<Found*>(lp);
          DWORD pid = 0;
          GetWindowThreadProcessId(hwnd, &pid);
          wchar_t cls[32] = {};
          GetClassNameW(hwnd, cls, 32);
          if (pid == f->process && std::wstring(cls) == L"#32770" && IsWindowVisible(hwnd)) {
            f->box = hwnd;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found.box;
  }

  static scenario::SeenBox Seen(HWND box) {
    scenario::SeenBox seen{BoxKind::Information, ""};
    const std::string caption = WindowText(box);
    for (const BoxKind kind : {BoxKind::Information, BoxKind::Confirmation, BoxKind::Error})
      if (caption == BoxCaption(kind)) seen.kind = kind;
    for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
      wchar_t cls[32] = {};
      GetClassNameW(c, cls, 32);
      if (std::wstring(cls) == L"Static" && !WindowText(c).empty()) seen.text = WindowText(c);
    }
    return seen;
  }

  MainWindow window_;
  std::thread answerer_;
  std::atomic<bool> running_{true};
  std::mutex mutex_;
  std::deque<Answer> answers_;
  std::vector<scenario::SeenBox> boxes_;
};

// The simulator with-sim.sh started, as the form's line suite drives it.
class RemoteModule : public scenario::Module {
 public:
  RemoteModule() {
    if (!sim_.Start()) throw std::runtime_error(sim_.Error());
  }
  void Control(const std::string& line) override { sim_.Control(line); }
  std::vector<std::string> Received() override {
    std::vector<std::string> frames;
    for (const Frame& f : sim_.Requests()) {
      std::string hex;
      char byte[4];
      for (const std::uint8_t b : f) {
        std::snprintf(byte, sizeof byte, "%s%02X", hex.empty() ? "" : " ", b);
        hex += byte;
      }
      frames.push_back(hex);
    }
    return frames;
  }

 private:
  sim::Simulator sim_;
};

class Win32Scenario : public ::testing::TestWithParam<scenario::Row> {};

TEST_P(Win32Scenario, Plays) {
  const scenario::Row& row = GetParam();
  if (row.notOn && std::string(row.notOn).rfind("win32:", 0) == 0) GTEST_SKIP() << row.notOn;
  RemoteModule module;
  Win32Window window;
  scenario::Play(row, window, module);
}

INSTANTIATE_TEST_SUITE_P(Window, Win32Scenario, ::testing::ValuesIn(scenario::Rows()),
                         [](const ::testing::TestParamInfo<scenario::Row>& row) {
                           return scenario::TestName(row.param);
                         });

}  // namespace
}  // namespace corvant::winshell
