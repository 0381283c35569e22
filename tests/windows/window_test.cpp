// The Win32 window under Wine on a bare X server: built from the layout
// table, its controls' events as the form layer expects them, the message
// boxes, the pumped waits and the input held and delivered after a command. Input goes in through
// the system's own queue (SendInput, PostMessage), never a handler called
// directly.
#include <algorithm>
#include <windows.h>

#include <commctrl.h>
#include <windowsx.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "form/layout.h"
#include "winshell/roles.h"
#include "winshell/window.h"

namespace corvant::winshell {
namespace {

class WindowTest : public ::testing::Test {
 protected:
  // One window for the whole run: under Wine on a bare X server, a second
  // top-level window made by the same process after the first was
  // destroyed gets no input from SendInput. Each test leaves the controls
  // it touched as it found them.
  static void SetUpTestSuite() {
    window_ = std::make_unique<Window>(GetModuleHandleW(nullptr));
    window_->Present(SW_SHOWNORMAL);
    SetForegroundWindow(window_->Handle());
  }
  static void TearDownTestSuite() { window_.reset(); }
  void SetUp() override {
    window_->onCommand = [this](int id, int code) { commands_.push_back({id, code}); };
    Settle();
  }

  // Runs what the window has queued, and what that queues in turn.
  void Settle() {
    for (int i = 0; i < 10; ++i) window_->ProcessEvents(10);
  }
  HWND Control(const char* name) const { return window_->Control(name); }
  int IdOf(const char* name) const { return GetDlgCtrlID(Control(name)); }
  int Clicks(const char* name) const {
    int n = 0;
    for (const auto& [id, code] : commands_) n += id == IdOf(name) && code == BN_CLICKED;
    return n;
  }

  // A real click of the left button at the middle of a control; the place
  // travels with each event, so no earlier pointer warp can move it.
  void Click(HWND hwnd) {
    RECT r;
    GetWindowRect(hwnd, &r);
    Mouse((r.left + r.right) / 2, (r.top + r.bottom) / 2, {MOUSEEVENTF_MOVE, MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP});
  }
  // The pointer moved to a place on the screen, then each of `events` there.
  void Mouse(int x, int y, std::initializer_list<DWORD> events) {
    std::vector<INPUT> in;
    for (const DWORD flag : events) {
      INPUT one{};
      one.type = INPUT_MOUSE;
      one.mi.dx = (x * 65536 + 32768) / GetSystemMetrics(SM_CXSCREEN);
      one.mi.dy = (y * 65536 + 32768) / GetSystemMetrics(SM_CYSCREEN);
      one.mi.dwFlags = flag | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
      in.push_back(one);
    }
    SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
    Settle();
  }
  void Type(const wchar_t* text) {
    std::vector<INPUT> in;
    for (const wchar_t* c = text; *c; ++c)
      for (const DWORD up : {DWORD{0}, DWORD{KEYEVENTF_KEYUP}}) {
        INPUT key{};
        key.type = INPUT_KEYBOARD;
        key.ki.wScan = *c;
        key.ki.dwFlags = KEYEVENTF_UNICODE | up;
        in.push_back(key);
      }
    SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
    Settle();
  }

  static inline std::unique_ptr<Window> window_;
  std::vector<std::pair<int, int>> commands_;
};

std::wstring ClassOf(HWND hwnd) {
  wchar_t name[64] = {};
  GetClassNameW(hwnd, name, 64);
  return name;
}

std::wstring WideText(HWND hwnd) {
  wchar_t text[256] = {};
  GetWindowTextW(hwnd, text, 256);
  return text;
}

std::wstring FromUtf8(const std::string& text) {
  wchar_t out[256] = {};
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out, 256);
  return out;
}

std::wstring FaceOf(HWND hwnd) {
  LOGFONTW font{};
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0)), sizeof font, &font);
  return font.lfFaceName;
}

TEST_F(WindowTest, EveryControlOfTheTableIsMadeWhereTheTablePlacesIt) {
  HWND form = window_->Handle();
  const form::Control& design = form::Layout().front();
  RECT client;
  GetClientRect(form, &client);
  EXPECT_EQ(client.right, design.place.width);
  EXPECT_EQ(client.bottom, design.place.height);
  EXPECT_EQ(TextOf(form), design.caption);
  const LONG style = GetWindowLongW(form, GWL_STYLE);
  EXPECT_FALSE(style & WS_THICKFRAME) << "a fixed single border";
  EXPECT_FALSE(style & WS_MAXIMIZEBOX) << "fixed: nothing to maximize, as in the Qt window";
  EXPECT_TRUE(style & WS_CAPTION);

  for (const form::Control& c : form::Layout()) {
    if (c.kind == form::Kind::Form) continue;
    SCOPED_TRACE(c.name);
    HWND hwnd = Control(c.name.c_str());
    EXPECT_EQ(GetParent(hwnd), Control(c.parent.c_str()));
    RECT r;
    GetWindowRect(hwnd, &r);
    MapWindowPoints(nullptr, GetParent(hwnd), reinterpret_cast<POINT*>(&r), 2);
    EXPECT_EQ(r.left, c.place.left);
    EXPECT_EQ(r.top, c.place.top);
    if (c.kind == form::Kind::Label) {
      EXPECT_GT(r.right - r.left, 0) << "sized to its text";
    } else if (c.kind != form::Kind::ComboBox) {  // a list's height is its open height
      EXPECT_EQ(r.right - r.left, c.place.width);
      EXPECT_EQ(r.bottom - r.top, c.place.height);
    }
    if (c.kind != form::Kind::Panel && c.kind != form::Kind::GroupBox && c.kind != form::Kind::Image &&
        c.kind != form::Kind::ComboBox && c.kind != form::Kind::Memo) {
      EXPECT_EQ(WideText(hwnd), FromUtf8(c.caption));
    }
    if (c.kind == form::Kind::Edit || c.kind == form::Kind::Memo) {
      // Read-only where the table says so (its disabled ones read-only too: see InertProc).
      EXPECT_EQ((GetWindowLongW(hwnd, GWL_STYLE) & ES_READONLY) != 0,
                (c.flags & (form::kReadOnly | form::kDisabled)) != 0);
    }
    if (c.kind == form::Kind::ComboBox) {
      EXPECT_EQ(ComboBox_GetCount(hwnd), static_cast<int>(c.items.size()));
      EXPECT_EQ(TextOf(hwnd), c.caption);
    }
    // The face the table names, or its holder's.
    std::string face = c.font.face;
    for (const form::Control* at = &c; face.empty();) {
      at = &form::ControlNamed(at->parent);
      face = at->font.face;
    }
    EXPECT_EQ(FaceOf(hwnd), std::wstring(face.begin(), face.end()));
  }
}

TEST_F(WindowTest, OpensAtItsDesignedPlaceMovedOntoTheScreenTheKeyboardOnTheFirstControl) {
  // Each test runs in a process of its own under ctest: nothing has moved the focus yet.
  if (::testing::UnitTest::GetInstance()->test_to_run_count() == 1) {
    EXPECT_TRUE(IsChild(Control("Comport_select"), GetFocus()));
  }
  RECT frame, area;
  GetWindowRect(window_->Handle(), &frame);
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  const form::Rect& design = form::Layout().front().place;
  // The designed place where it fits; else moved (never resized) inside.
  const int height = frame.bottom - frame.top, width = frame.right - frame.left;
  EXPECT_EQ(frame.left, std::min(design.left, static_cast<int>(area.right) - width));
  EXPECT_EQ(frame.top, std::min(design.top, static_cast<int>(area.bottom) - height));
}

TEST_F(WindowTest, TextsReadInTheirColoursWhereTheTableAsksItEvenWhenDisabled) {
  // The disabled results memo and level fields: the text in the table's
  // colour, not the system's grey (the reason they are not WS_DISABLED).
  struct Case {
    const char* name;
    COLORREF text;
  };
  for (const Case& c : {Case{"tRead", RGB(255, 0, 0)}, Case{"DE_Data", RGB(0, 0, 0)},
                        Case{"EQ_Data", RGB(0, 0, 0)}, Case{"Label_tx", RGB(128, 128, 128)},
                        Case{"Label2", RGB(0, 0, 0)}, Case{"rbComOpen", RGB(0, 0, 128)}}) {
    SCOPED_TRACE(c.name);
    HWND hwnd = Control(c.name);
    HDC dc = GetDC(hwnd);
    SendMessageW(GetParent(hwnd), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                 reinterpret_cast<LPARAM>(hwnd));
    EXPECT_EQ(GetTextColor(dc), c.text);
    ReleaseDC(hwnd, dc);
  }
  // They take neither the mouse nor the keyboard.
  HWND edit = Control("IP0");
  SetFocus(edit);
  Click(Control("tRead"));
  Click(Control("DE_Data"));
  EXPECT_EQ(GetFocus(), edit);
}

TEST_F(WindowTest, FlatButtonsClickOnReleaseAndNeverTakeTheFocus) {
  HWND edit = Control("IP2");
  SetFocus(edit);
  Click(Control("getIP"));
  EXPECT_EQ(Clicks("getIP"), 1);
  EXPECT_EQ(GetFocus(), edit);
  EnableWindow(Control("getIP"), FALSE);
  Click(Control("getIP"));
  EXPECT_EQ(Clicks("getIP"), 1) << "a disabled button takes no click";
  EnableWindow(Control("getIP"), TRUE);
}

// The hand over the controls the table gives it to, flat buttons or not;
// a list's typing field keeps the I-beam, so a list is pointed at on its
// drop-down button.
TEST_F(WindowTest, TheHandCursorWhereTheTableGivesIt) {
  const HCURSOR hand = LoadCursorW(nullptr, MAKEINTRESOURCEW(32649));  // IDC_HAND
  for (const form::Control& c : form::Layout()) {
    if (c.kind != form::Kind::FlatButton && c.kind != form::Kind::ComboBox &&
        c.kind != form::Kind::RadioButton)
      continue;
    SCOPED_TRACE(c.name);
    RECT r;
    GetWindowRect(Control(c.name.c_str()), &r);
    const int x = c.kind == form::Kind::ComboBox ? r.left + c.place.width - 6 : (r.left + r.right) / 2;
    Mouse(x, r.top + c.place.height / 2, {MOUSEEVENTF_MOVE});
    EXPECT_EQ(GetCursor() == hand, (c.flags & form::kHandCursor) != 0);
  }
}

TEST_F(WindowTest, TabFollowsTheLayoutsOrderPastWhatIsDisabled) {
  const auto tab = [&](bool back) {
    INPUT in[4]{};
    for (INPUT& k : in) k.type = INPUT_KEYBOARD;
    in[0].ki.wVk = in[3].ki.wVk = VK_SHIFT;
    in[1].ki.wVk = in[2].ki.wVk = VK_TAB;
    in[2].ki.dwFlags = in[3].ki.dwFlags = KEYEVENTF_KEYUP;
    if (back) SendInput(4, in, sizeof(INPUT));
    else SendInput(2, in + 1, sizeof(INPUT));
    Settle();
  };
  const auto focusIn = [](HWND control) { return GetFocus() == control || IsChild(control, GetFocus()); };
  SetFocus(Control("IP3"));
  tab(false);
  EXPECT_TRUE(focusIn(Control("Mask0")));
  tab(true);
  EXPECT_TRUE(focusIn(Control("IP3")));
  SetFocus(Control("ID_select"));
  tab(false);
  EXPECT_TRUE(focusIn(Control("MAC5"))) << "the MAC fields come right-to-left";
  // The results closed, the disabled results memo never: on to the logs.
  EnableWindow(Control("Panel7"), FALSE);
  SetFocus(Control("ID_select"));
  tab(false);
  EXPECT_TRUE(focusIn(Control("oRead")));
  EnableWindow(Control("Panel7"), TRUE);
}

TEST_F(WindowTest, MessageBarPaintsAtOnceWhileNoLoopRuns) {
  Win32Caption bar(Control("pMsgBar"));
  HWND hwnd = Control("pMsgBar");
  // Dark pixels: the caption's black text.
  const auto inked = [&] {
    RECT r;
    GetClientRect(hwnd, &r);
    HDC dc = GetDC(hwnd);
    int n = 0;
    for (int y = r.top + 2; y < r.bottom - 2; ++y)
      for (int x = r.left + 2; x < r.right - 2; x += 2) n += GetPixel(dc, x, y) == RGB(0, 0, 0);
    ReleaseDC(hwnd, dc);
    return n;
  };
  ASSERT_EQ(inked(), 0);
  bar.SetCaption("TIMED OUT...");
  EXPECT_EQ(inked(), 0) << "nothing painted before the loop runs";
  bar.RepaintNow();
  EXPECT_GT(inked(), 0);
  bar.SetCaption("   ");
  Settle();
}

// Input queued while a command held the thread, and what a watch held
// back, act once it ends, but not on a control the command disabled.
TEST_F(WindowTest, QueuedInputActsWhereTheControlIsEnabled) {
  HWND button = Control("checkVersion"), edit = Control("IP0");
  SetWindowTextW(edit, L"");
  SetFocus(edit);
  EnableWindow(button, FALSE);
  const auto give = [&](const wchar_t* typed) {
    RECT r;
    GetWindowRect(button, &r);
    std::vector<INPUT> in;
    for (const DWORD flag : {MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP}) {
      INPUT one{};
      one.type = INPUT_MOUSE;
      one.mi.dx = (((r.left + r.right) / 2) * 65536 + 32768) / GetSystemMetrics(SM_CXSCREEN);
      one.mi.dy = (((r.top + r.bottom) / 2) * 65536 + 32768) / GetSystemMetrics(SM_CYSCREEN);
      one.mi.dwFlags = flag | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
      in.push_back(one);
    }
    for (const DWORD up : {DWORD{0}, DWORD{KEYEVENTF_KEYUP}}) {
      INPUT key{};
      key.type = INPUT_KEYBOARD;
      key.ki.wScan = typed[0];
      key.ki.dwFlags = KEYEVENTF_UNICODE | up;
      in.push_back(key);
    }
    SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
  };
  give(L"7");
  window_->KeepPainted(50);  // a watch: held back, nothing acts
  for (int i = 0; i < 5; ++i) window_->KeepPainted(10);
  EXPECT_EQ(TextOf(edit), "");
  give(L"8");  // and more while the exchange held the thread
  window_->DeliverQueuedInput();
  EnableWindow(button, TRUE);
  Settle();
  EXPECT_EQ(Clicks("checkVersion"), 0) << "a click on the disabled button was kept";
  EXPECT_EQ(TextOf(edit), "78") << "typed input lost or out of order";
  SetWindowTextW(edit, L"0");
}

// While the line is watched the window only repaints and takes no input;
// Alt+F4 then (real keys, through the system's input queue) still asks the
// window to close, so the watch ends and nothing is sent.
TEST_F(WindowTest, AltF4WhileOnlyRepaintingAsksToClose) {
  int closes = 0;
  window_->onClose = [&] { ++closes; };
  INPUT keys[4]{};
  const WORD order[4] = {VK_MENU, VK_F4, VK_F4, VK_MENU};
  for (int i = 0; i < 4; ++i) {
    keys[i].type = INPUT_KEYBOARD;
    keys[i].ki.wVk = order[i];
    keys[i].ki.dwFlags = i < 2 ? 0 : KEYEVENTF_KEYUP;
  }
  SendInput(4, keys, sizeof(INPUT));
  for (int i = 0; i < 40 && closes == 0; ++i) window_->KeepPainted(50);
  EXPECT_EQ(closes, 1);
  for (int i = 0; i < 4; ++i) window_->KeepPainted(10);  // the key releases, dropped too
  window_->onClose = nullptr;
  Settle();
}

TEST_F(WindowTest, RadioClickRaisedWhenItBecomesCheckedFromCodeOrByTheOperator) {
  Win32Radio open(*window_, Control("rbComOpen")), close(*window_, Control("rbComClose"));
  int opens = 0, closes = 0;
  open.onClick = [&] { ++opens; };
  close.onClick = [&] { ++closes; };
  close.SetChecked(true);
  EXPECT_EQ(closes, 1);
  close.SetChecked(true);
  EXPECT_EQ(closes, 1) << "checked already: no click";
  window_->onCommand = [&](int id, int code) {
    if (id == GetDlgCtrlID(open.Handle()) && code == BN_CLICKED) open.Clicked();
  };
  Click(open.Handle());
  EXPECT_EQ(opens, 1);
  EXPECT_TRUE(open.Checked());
  EXPECT_FALSE(close.Checked());
  Click(open.Handle());
  EXPECT_EQ(opens, 1);
  open.SetChecked(false);
  EXPECT_FALSE(open.Checked() || close.Checked());
}

TEST_F(WindowTest, ListChangeOnlyFromTheOperatorEditChangeOnEveryText) {
  Win32Selector list(*window_, Control("ID_select"));
  int changes = 0;
  list.onChange = [&] { ++changes; };
  window_->onCommand = [&](int id, int code) {
    if (id == GetDlgCtrlID(list.Handle())) list.Notified(code);
  };
  list.SelectItem(4);
  list.ShowText("typed");
  list.ShowItemText(2);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(list.Text(), "3");
  EXPECT_EQ(list.ItemIndex(), 2);
  list.ShowText("9x");
  EXPECT_EQ(list.ItemIndex(), -1) << "typed text names no item";
  SetFocus(list.Handle());
  SendMessageW(list.Handle(), CB_SETEDITSEL, 0, MAKELPARAM(0, -1));
  Type(L"7");
  EXPECT_GE(changes, 1);
  EXPECT_EQ(list.Text(), "7");
  EXPECT_EQ(list.ItemIndex(), 6);

  // Items the program adds: their text, number and the one the text names.
  Win32Selector ports(*window_, Control("Comport_select"));
  ports.AddItem("COM01", 1, "");
  ports.AddItem("COM03", 3, "");
  EXPECT_EQ(ports.Count(), 2);
  EXPECT_EQ(ports.ItemData(1), 3);
  ports.SelectItem(1);
  EXPECT_EQ(ports.Text(), "COM03");
  EXPECT_EQ(ports.ItemIndex(), 1);
  ports.ShowText("com03");
  EXPECT_EQ(ports.ItemIndex(), -1) << "names are matched exactly";
  ports.Clear();
  EXPECT_EQ(ports.Count(), 0);

  Win32Edit edit(Control("Mask1"));
  int edits = 0;
  edit.onChange = [&] { ++edits; };
  window_->onCommand = [&](int id, int code) {
    if (id == GetDlgCtrlID(edit.Handle())) edit.Notified(code);
  };
  edit.SetText("255");
  EXPECT_EQ(edits, 1);
  EXPECT_EQ(edit.Text(), "255");
  edit.SetText("0");
  list.ShowText("1");
}

TEST_F(WindowTest, MemoKeepsTheCoresLinesAndShowsThemOnePerRow) {
  Win32Memo memo(*window_, Control("mRead"));
  memo.SetText("02 31 00 \n03 \n");
  EXPECT_EQ(memo.Text(), "02 31 00 \n03 \n");
  EXPECT_EQ(TextOf(Control("mRead")), "02 31 00 \r\n03 ");
}

// A version's bytes become the characters of the system's own encoding: on
// a cp1252 system 0x80 to 0x9F are letters and signs, no control codes.
TEST_F(WindowTest, AMemoShowsTheModulesBytesInTheSystemsEncoding) {
  if (GetACP() != 1252) GTEST_SKIP() << "the cases are cp1252's; this system's is " << GetACP();
  Win32Memo memo(*window_, Control("tRead"));
  memo.SetText("* VERSION: 1.05\x80\x8A\x9F\xE9\n");
  EXPECT_EQ(memo.Text(), "* VERSION: 1.05\x80\x8A\x9F\xE9\n") << "kept as the core wrote it";
  EXPECT_EQ(WideText(Control("tRead")), L"* VERSION: 1.05\x20AC\x0160\x0178\x00E9");
  memo.SetText("");
}

// Answers the message box that comes up with `caption`, first reading its
// buttons: presses the one whose text is `press`, or closes the box.
constexpr const wchar_t* kCloseBox = L"(the close box)";
struct BoxAnswerer {
  std::wstring caption, press;
  std::vector<std::wstring> buttons;
  std::thread thread;
  void Start() {
    thread = std::thread([this] {
      HWND box = nullptr;
      for (int i = 0; i < 1000 && !box; ++i) {
        box = FindWindowW(L"#32770", caption.c_str());
        if (!box) Sleep(10);
      }
      if (!box) return;
      // The hook renames a button as the box activates: read the buttons
      // once the one to press is there (or the box as it stands after 5 s).
      for (int i = 0; i < 500; ++i) {
        buttons.clear();
        for (HWND b = GetWindow(box, GW_CHILD); b; b = GetWindow(b, GW_HWNDNEXT)) {
          if (ClassOf(b) != L"Button") continue;
          wchar_t text[32] = {};
          GetWindowTextW(b, text, 32);
          buttons.push_back(text);
        }
        const std::wstring awaited = press == kCloseBox ? L"&No" : press;
        if (std::find(buttons.begin(), buttons.end(), awaited) != buttons.end()) break;
        Sleep(10);
      }
      if (press == kCloseBox) PostMessageW(box, WM_CLOSE, 0, 0);
      for (HWND b = GetWindow(box, GW_CHILD); b; b = GetWindow(b, GW_HWNDNEXT)) {
        wchar_t text[32] = {};
        GetWindowTextW(b, text, 32);
        if (press == text) PostMessageW(b, BM_CLICK, 0, 0);
      }
    });
  }
  void Join() { thread.join(); }
};

// A box shown with `text`, the buttons it showed, and the button pressed
// with the answer that came of it.
struct BoxCase {
  BoxKind kind;
  BoxButtons buttons;
  const wchar_t* caption;
  std::vector<std::wstring> shown;
  const wchar_t* press;
  BoxAnswer answer;
};

void PlayBox(Window& window, const char* text, const BoxCase& c) {
  SCOPED_TRACE(std::string(c.caption, c.caption + wcslen(c.caption)) + ", pressing " +
               std::string(c.press, c.press + wcslen(c.press)));
  BoxAnswerer answerer;
  answerer.caption = c.caption;
  answerer.press = c.press;
  answerer.Start();
  const BoxAnswer answer = window.Show(text, c.kind, c.buttons);
  answerer.Join();
  EXPECT_EQ(answer, c.answer);
  EXPECT_EQ(answerer.buttons, c.shown);
}

TEST_F(WindowTest, MessageBoxesHaveTheKindsCaptionsAndButtonsTheCoreAsksFor) {
  const BoxCase cases[] = {
      {BoxKind::Information, BoxButtons::Yes, L"Information", {L"&Yes"}, L"&Yes", BoxAnswer::Yes},
      {BoxKind::Error, BoxButtons::Yes, L"Error", {L"&Yes"}, L"&Yes", BoxAnswer::Yes},
      {BoxKind::Confirmation, BoxButtons::YesNo, L"Confirm", {L"&Yes", L"&No"}, L"&No", BoxAnswer::No},
      {BoxKind::Confirmation, BoxButtons::YesNo, L"Confirm", {L"&Yes", L"&No"}, L"&Yes", BoxAnswer::Yes},
      // No is the box's cancel button: Esc and the close box answer No.
      {BoxKind::Confirmation, BoxButtons::YesNo, L"Confirm", {L"&Yes", L"&No"}, kCloseBox, BoxAnswer::No},
  };
  for (const BoxCase& c : cases) PlayBox(*window_, "TIMED OUT...", c);
}

// The hook that gives the buttons their labels cannot be set: a question
// still reads Yes and No, in the system's own Yes/No box, and a box of one
// button shows the system's OK.
TEST_F(WindowTest, ABoxWhoseButtonsCannotBeRenamedStillAsksYesOrNo) {
  struct Restore {
    decltype(Window::installBoxHook) installer = Window::installBoxHook;
    ~Restore() { Window::installBoxHook = installer; }
  } restore;
  Window::installBoxHook = [](int, HOOKPROC, HINSTANCE, DWORD) -> HHOOK {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  };
  const BoxCase cases[] = {
      {BoxKind::Confirmation, BoxButtons::YesNo, L"Confirm", {L"&Yes", L"&No"}, L"&No", BoxAnswer::No},
      {BoxKind::Confirmation, BoxButtons::YesNo, L"Confirm", {L"&Yes", L"&No"}, L"&Yes", BoxAnswer::Yes},
      {BoxKind::Information, BoxButtons::Yes, L"Information", {L"OK"}, L"OK", BoxAnswer::Yes},
  };
  for (const BoxCase& c : cases) PlayBox(*window_, "Are you sure?", c);
}

}  // namespace
}  // namespace corvant::winshell
