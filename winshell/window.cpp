#include "winshell/window.h"

#include <commctrl.h>

#include <stdexcept>

#include "form/boxes.h"
#include "form/placement.h"
#include "winshell/accessible.h"

namespace corvant::winshell {
namespace {

Window* TheWindow = nullptr;  // one main window per process

constexpr const wchar_t* kPanelClass = L"CorvantPanel";
constexpr const wchar_t* kGroupClass = L"CorvantGroup";
constexpr const wchar_t* kFlatButtonClass = L"CorvantFlatButton";
constexpr const wchar_t* kImageClass = L"CorvantImage";
// A fixed frame: no sizing border, no maximize box.
constexpr DWORD kFormStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

// The layout's captions are UTF-8 (the log labels carry arrows).
std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// The core's texts hold one byte per character (Latin-1).
std::wstring FromLatin1(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (const char ch : text) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(ch)));
  return out;
}

std::string ToLatin1(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (const wchar_t ch : text) out.push_back(ch < 256 ? static_cast<char>(ch) : '?');
  return out;
}

COLORREF Sys(int index) { return GetSysColor(index); }

// One ring of a 3D frame: top-left in one colour, bottom-right in the other.
void Ring(HDC dc, RECT& r, form::Bevel bevel, COLORREF face) {
  if (bevel == form::Bevel::None) return;
  COLORREF top = Sys(COLOR_BTNHIGHLIGHT), bottom = Sys(COLOR_BTNSHADOW);
  if (bevel == form::Bevel::Lowered) std::swap(top, bottom);
  if (bevel == form::Bevel::Space) top = bottom = face;
  HPEN light = CreatePen(PS_SOLID, 1, top), dark = CreatePen(PS_SOLID, 1, bottom);
  HGDIOBJ old = SelectObject(dc, light);
  MoveToEx(dc, r.left, r.bottom - 1, nullptr);
  LineTo(dc, r.left, r.top);
  LineTo(dc, r.right - 1, r.top);
  SelectObject(dc, dark);
  LineTo(dc, r.right - 1, r.bottom - 1);
  LineTo(dc, r.left, r.bottom - 1);
  SelectObject(dc, old);
  DeleteObject(light);
  DeleteObject(dark);
  InflateRect(&r, -1, -1);
}

// Fills a window with its parent's background, as a transparent control.
void FillLikeParent(HWND hwnd, HDC dc, const RECT& r) {
  HWND parent = GetParent(hwnd);
  const auto brush = reinterpret_cast<HBRUSH>(
      SendMessageW(parent, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(hwnd)));
  FillRect(dc, &r, brush ? brush : GetSysColorBrush(COLOR_BTNFACE));
}

void Register(HINSTANCE instance, const wchar_t* name, WNDPROC proc, HCURSOR cursor) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = proc;
  wc.hInstance = instance;
  wc.hCursor = cursor;
  wc.lpszClassName = name;
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    throw std::runtime_error("cannot register a window class");
}

// The edits the layout makes disabled but whose text must read in its own
// colour: Wine greys a disabled edit's text whatever the parent answers, so
// they stay enabled and read-only and the mouse passes through them.
LRESULT CALLBACK InertProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR) {
  switch (msg) {
    case WM_NCHITTEST: return HTTRANSPARENT;
    case WM_SETFOCUS:
      // Never the keyboard's: hand it back to whoever had it.
      if (wp) SetFocus(reinterpret_cast<HWND>(wp));
      return 0;
    default: return DefSubclassProc(hwnd, msg, wp, lp);
  }
}

// The hand over a control the layout gives it to: over the control itself,
// not over a list's typing field, which keeps its I-beam as text fields do.
LRESULT CALLBACK HandCursorProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR) {
  if (msg == WM_SETCURSOR && reinterpret_cast<HWND>(wp) == hwnd && LOWORD(lp) == HTCLIENT) {
    SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(32649)));  // IDC_HAND
    return TRUE;
  }
  return DefSubclassProc(hwnd, msg, wp, lp);
}

// MessageBox has no box with Yes alone, and its Yes/No box has no cancel
// button, so Esc and the close box do nothing there, where No should
// answer them. So the system box with OK (and Cancel) is used, its buttons
// given the form's labels as it opens.
thread_local HHOOK ButtonsHook = nullptr;
thread_local const std::vector<form::BoxButton>* HookLabels = nullptr;
LRESULT CALLBACK RenameButtons(int code, WPARAM wp, LPARAM lp) {
  if (code == HCBT_ACTIVATE) {
    const HWND box = reinterpret_cast<HWND>(wp);
    const int ids[2] = {IDOK, IDCANCEL};
    for (std::size_t i = 0; HookLabels && i < HookLabels->size() && i < 2; ++i)
      if (GetDlgItem(box, ids[i])) SetDlgItemTextW(box, ids[i], Wide((*HookLabels)[i].label).c_str());
    UnhookWindowsHookEx(ButtonsHook);
    ButtonsHook = nullptr;
    return 0;
  }
  return CallNextHookEx(ButtonsHook, code, wp, lp);
}

}  // namespace

COLORREF ColourOf(form::Colour colour) {
  switch (colour) {
    case form::Colour::Default: return Sys(COLOR_WINDOWTEXT);
    case form::Colour::ActiveBorder: return Sys(COLOR_ACTIVEBORDER);
    case form::Colour::Background: return Sys(COLOR_BACKGROUND);
    case form::Colour::BtnFace: return Sys(COLOR_BTNFACE);
    case form::Colour::Window: return Sys(COLOR_WINDOW);
    case form::Colour::Navy: return RGB(0, 0, 128);
    case form::Colour::Gray: return RGB(128, 128, 128);
    case form::Colour::Red: return RGB(255, 0, 0);
    case form::Colour::Black: return RGB(0, 0, 0);
  }
  return 0;
}

std::string TextOf(HWND hwnd) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
  return ToLatin1(text);
}

Window::Window(HINSTANCE instance) : instance_(instance) {
  if (TheWindow) throw std::logic_error("one main window only");
  TheWindow = this;
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
  InitCommonControlsEx(&icc);
  HCURSOR arrow = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  Register(instance, Wide(kFormClass).c_str(), ContainerProc, arrow);
  Register(instance, kPanelClass, ContainerProc, arrow);
  Register(instance, kGroupClass, ContainerProc, arrow);
  Register(instance, kFlatButtonClass, FlatButtonProc, arrow);
  Register(instance, kImageClass, ImageProc, arrow);
  Build();
}

Window::~Window() {
  if (form_ && IsWindow(form_)) DestroyWindow(form_);
  for (auto& [face, font] : fonts_) DeleteObject(font);
  for (auto& [colour, brush] : brushes_) DeleteObject(brush);
  TheWindow = nullptr;
}

HWND Window::Control(const std::string& name) const {
  const auto found = byName_.find(name);
  if (found == byName_.end()) throw std::out_of_range("no control " + name);
  return found->second;
}

Window::Part* Window::PartOf(HWND hwnd) {
  const auto found = parts_.find(hwnd);
  return found == parts_.end() ? nullptr : &found->second;
}

HFONT Window::FontFor(const form::Font& font) {
  const std::string key = font.face + '/' + std::to_string(font.points) + (font.bold ? "b" : "");
  if (const auto found = fonts_.find(key); found != fonts_.end()) return found->second;
  HDC screen = GetDC(nullptr);
  const int height = -MulDiv(font.points, GetDeviceCaps(screen, LOGPIXELSY), 72);
  ReleaseDC(nullptr, screen);
  const bool fixed = font.face == "Courier New";
  HFONT made = CreateFontW(height, 0, 0, 0, font.bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                           DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                           static_cast<DWORD>(fixed ? FIXED_PITCH | FF_MODERN : VARIABLE_PITCH | FF_SWISS),
                           Wide(font.face).c_str());
  fonts_[key] = made;
  return made;
}

HBRUSH Window::BrushFor(COLORREF colour) {
  if (const auto found = brushes_.find(colour); found != brushes_.end()) return found->second;
  return brushes_[colour] = CreateSolidBrush(colour);
}

void Window::Build() {
  const std::vector<form::Control>& table = form::Layout();
  const form::Control& window = table.front();
  form_ = CreateWindowExW(0, Wide(kFormClass).c_str(), Wide(window.caption).c_str(), kFormStyle,
                          window.place.left, window.place.top, window.place.width,
                          window.place.height, nullptr, nullptr, instance_, nullptr);
  if (!form_) throw std::runtime_error("cannot create the main window");
  MakeAccessible(form_, window);
  Part& top = parts_[form_];
  top.control = &window;
  top.font = FontFor(window.font);
  top.back = ColourOf(window.color);
  top.brush = BrushFor(top.back);
  SendMessageW(form_, WM_SETFONT, reinterpret_cast<WPARAM>(top.font), FALSE);
  byName_[window.name] = form_;
  PlaceOnScreen();

  tooltips_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, form_,
                              nullptr, instance_, nullptr);
  if (tooltips_) SendMessageW(tooltips_, TTM_SETMAXTIPWIDTH, 0, 480);  // hints of several lines
  for (std::size_t i = 1; i < table.size(); ++i) {
    const form::Control& c = table[i];
    byName_[c.name] = Make(c, i, Control(c.parent));
  }
}

HWND Window::Make(const form::Control& c, std::size_t index, HWND parent) {
  Part part;
  part.control = &c;
  const Part& holder = parts_.at(parent);
  part.font = c.font.face.empty() ? holder.font : FontFor(c.font);
  part.textSet = c.text != form::Colour::Default;
  part.text = ColourOf(c.text);
  part.back = holder.back;
  part.field = Sys(COLOR_WINDOW);

  const std::wstring caption = Wide(c.caption);
  const form::Rect& p = c.place;
  int width = p.width, height = p.height;
  const wchar_t* cls = L"STATIC";
  DWORD style = WS_CHILD | WS_VISIBLE, ex = 0;
  switch (c.kind) {
    case form::Kind::Form: break;
    case form::Kind::Panel:
      cls = kPanelClass;
      style |= WS_CLIPCHILDREN;
      part.back = ColourOf(c.color);
      break;
    case form::Kind::GroupBox:
      cls = kGroupClass;
      style |= WS_CLIPCHILDREN;
      break;
    case form::Kind::Label: {
      style |= SS_LEFT | SS_NOPREFIX;
      // Sized to its text, as an auto-sized label is.
      HDC dc = GetDC(parent);
      HGDIOBJ old = SelectObject(dc, part.font);
      RECT r{0, 0, 0, 0};
      DrawTextW(dc, caption.c_str(), -1, &r, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
      SelectObject(dc, old);
      ReleaseDC(parent, dc);
      width = r.right;
      height = r.bottom;
      break;
    }
    case form::Kind::Image: cls = kImageClass; break;
    case form::Kind::FlatButton: cls = kFlatButtonClass; break;
    case form::Kind::ComboBox:
      cls = L"COMBOBOX";
      style |= WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN | CBS_AUTOHSCROLL;
      break;
    case form::Kind::RadioButton:
      cls = L"BUTTON";
      // Checked by the front-end, which knows whether it changed.
      style |= BS_RADIOBUTTON | BS_NOTIFY | WS_TABSTOP;
      // The first of a run of radio buttons in one holder starts a group.
      if (const form::Control& before = form::Layout()[index - 1];
          before.kind != form::Kind::RadioButton || before.parent != c.parent)
        style |= WS_GROUP;
      break;
    case form::Kind::Edit:
    case form::Kind::Memo:
      cls = L"EDIT";
      ex = WS_EX_CLIENTEDGE;
      style |= ES_AUTOHSCROLL;
      if (c.kind == form::Kind::Memo) style |= ES_MULTILINE | ES_AUTOVSCROLL;
      if (c.flags & form::kScrollBars) style |= WS_HSCROLL | WS_VSCROLL;
      if (c.flags & form::kReadOnly) style |= ES_READONLY;
      if (c.flags & form::kDisabled) style |= ES_READONLY;  // see InertProc
      else style |= WS_TABSTOP;
      break;
  }
  HWND hwnd = CreateWindowExW(ex, cls, c.kind == form::Kind::ComboBox ? L"" : caption.c_str(), style,
                              p.left, p.top, width, height, parent,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstControlId + static_cast<int>(index))),
                              instance_, nullptr);
  if (!hwnd) throw std::runtime_error("cannot create control " + c.name);
  MakeAccessible(hwnd, c);
  part.brush = BrushFor(part.back);
  parts_[hwnd] = part;
  SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(part.font), FALSE);

  if (c.kind == form::Kind::ComboBox) {
    for (const std::string& item : c.items)
      SendMessageW(hwnd, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(item).c_str()));
    SetWindowTextW(hwnd, caption.c_str());
    // The closed list is as tall as its place; the open one shows 8 items.
    const auto item = static_cast<int>(SendMessageW(hwnd, CB_GETITEMHEIGHT, 0, 0));
    SendMessageW(hwnd, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), std::max(p.height - 6, item));
    SetWindowPos(hwnd, nullptr, 0, 0, p.width, p.height + 8 * item + 2, SWP_NOMOVE | SWP_NOZORDER);
  }
  if (c.flags & form::kDisabled) SetWindowSubclass(hwnd, InertProc, 1, 0);
  if (c.flags & form::kHandCursor) SetWindowSubclass(hwnd, HandCursorProc, 2, 0);
  if (!c.hint.empty()) SetHint(hwnd, c.hint);
  return hwnd;
}

void Window::SetHint(HWND control, const std::string& hint) {
  if (!tooltips_) return;
  std::vector<HWND> tools{control};
  if (HWND edit = GetWindow(control, GW_CHILD)) tools.push_back(edit);  // a list's typing field
  std::wstring text(hint.begin(), hint.end());
  if (int n = MultiByteToWideChar(CP_ACP, 0, hint.data(), static_cast<int>(hint.size()), nullptr, 0)) {
    text.assign(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, hint.data(), static_cast<int>(hint.size()), text.data(), n);
  }
  for (HWND tool : tools) {
    TOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    ti.hwnd = form_;
    ti.uId = reinterpret_cast<UINT_PTR>(tool);
    SendMessageW(tooltips_, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
    if (hint.empty()) continue;
    ti.lpszText = text.data();
    SendMessageW(tooltips_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
  }
}

void Window::SetBackground(HWND control, COLORREF colour) {
  if (Part* part = PartOf(control)) {
    part->field = colour;
    InvalidateRect(control, nullptr, TRUE);
  }
}

void Window::PlaceOnScreen() {
  const form::Control& window = form::Layout().front();
  RECT frame{0, 0, window.place.width, window.place.height};
  AdjustWindowRectEx(&frame, kFormStyle, FALSE, 0);
  RECT area{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  const form::ScreenRect placed = form::PlaceOnScreen(
      {window.place.left, window.place.top, frame.right - frame.left, frame.bottom - frame.top},
      {area.left, area.top, area.right - area.left, area.bottom - area.top});
  SetWindowPos(form_, nullptr, placed.left, placed.top, placed.width, placed.height,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

void Window::Present(int showCommand) {
  ShowWindow(form_, showCommand);
  // The keyboard starts at the first control of the keyboard order that takes it.
  if (!IsChild(form_, GetFocus())) Tab(false);
  UpdateWindow(form_);
}

LRESULT Window::ColourChild(HWND child, HDC dc, HWND container) {
  Part* part = PartOf(child);
  if (!part) part = PartOf(GetParent(child));  // a list's typing field
  const Part* holder = PartOf(container);
  if (!part || !holder) return 0;
  const form::Kind kind = part->control->kind;
  SetTextColor(dc, part->text);
  if (kind == form::Kind::Edit || kind == form::Kind::Memo || kind == form::Kind::ComboBox) {
    SetBkColor(dc, part->field);
    return reinterpret_cast<LRESULT>(BrushFor(part->field));
  }
  // Labels and radio buttons lie on their holder's own colour.
  SetBkMode(dc, TRANSPARENT);
  SetBkColor(dc, holder->back);
  return reinterpret_cast<LRESULT>(holder->brush);
}

void Window::PaintContainer(HWND hwnd, Part& part) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT r;
  GetClientRect(hwnd, &r);
  const form::Control& c = *part.control;
  HGDIOBJ oldFont = SelectObject(dc, part.font);
  if (c.kind == form::Kind::GroupBox) {
    FillRect(dc, &r, part.brush);
    TEXTMETRICW tm;
    GetTextMetricsW(dc, &tm);
    RECT edge = r;
    edge.top += tm.tmHeight / 2;
    DrawEdge(dc, &edge, EDGE_ETCHED, BF_RECT);
    const std::wstring caption = Wide(c.caption);
    RECT text{8, 0, r.right - 8, tm.tmHeight};
    DrawTextW(dc, caption.c_str(), -1, &text, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    text.left -= 1;
    text.right += 1;
    FillRect(dc, &text, part.brush);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, part.text);
    DrawTextW(dc, caption.c_str(), -1, &text, DT_CENTER | DT_SINGLELINE | DT_NOPREFIX);
  } else {
    Ring(dc, r, c.outer, part.back);
    Ring(dc, r, c.inner, part.back);
    FillRect(dc, &r, part.brush);
    const std::wstring caption = Wide(TextOf(hwnd));
    if (!caption.empty()) {
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, part.text);
      DrawTextW(dc, caption.c_str(), -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
  }
  SelectObject(dc, oldFont);
  EndPaint(hwnd, &ps);
}

void Window::PaintFlatButton(HWND hwnd, Part& part) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT r;
  GetClientRect(hwnd, &r);
  FillRect(dc, &r, part.brush);
  const bool enabled = IsWindowEnabled(hwnd);
  if (enabled && part.pressed && part.hot) DrawEdge(dc, &r, BDR_SUNKENOUTER, BF_RECT);
  else if (enabled && (part.hot || part.pressed)) DrawEdge(dc, &r, BDR_RAISEDINNER, BF_RECT);
  HGDIOBJ oldFont = SelectObject(dc, part.font);
  SetBkMode(dc, TRANSPARENT);
  const std::wstring caption = Wide(TextOf(hwnd));
  RECT text = r;
  if (enabled && part.pressed && part.hot) OffsetRect(&text, 1, 1);
  const UINT format = DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX;
  if (enabled) {
    SetTextColor(dc, part.text);
    DrawTextW(dc, caption.c_str(), -1, &text, format);
  } else {  // engraved, as a disabled flat button is drawn
    OffsetRect(&text, 1, 1);
    SetTextColor(dc, Sys(COLOR_BTNHIGHLIGHT));
    DrawTextW(dc, caption.c_str(), -1, &text, format);
    OffsetRect(&text, -1, -1);
    SetTextColor(dc, Sys(COLOR_BTNSHADOW));
    DrawTextW(dc, caption.c_str(), -1, &text, format);
  }
  SelectObject(dc, oldFont);
  EndPaint(hwnd, &ps);
}

LRESULT CALLBACK Window::ContainerProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (TheWindow && TheWindow->PartOf(hwnd)) return TheWindow->Handle(hwnd, msg, wp, lp);
  return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT Window::Handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  Part& part = parts_.at(hwnd);
  switch (msg) {
    case WM_ERASEBKGND: return 1;  // painted whole in WM_PAINT
    case WM_GETFONT: return reinterpret_cast<LRESULT>(part.font);
    case WM_SETFONT: part.font = reinterpret_cast<HFONT>(wp); return 0;
    case WM_PAINT: PaintContainer(hwnd, part); return 0;
    case WM_SETTEXT: {
      const LRESULT done = DefWindowProcW(hwnd, msg, wp, lp);
      InvalidateRect(hwnd, nullptr, FALSE);
      return done;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN:
      return ColourChild(reinterpret_cast<HWND>(lp), reinterpret_cast<HDC>(wp), hwnd);
    case WM_COMMAND:
      // Controls inside panels tell their panel; the window hears them all.
      if (hwnd != form_) return SendMessageW(form_, msg, wp, lp);
      if (onCommand && lp) onCommand(LOWORD(wp), HIWORD(wp));
      return 0;
    case WM_CLOSE:
      if (hwnd == form_ && onClose) {
        onClose();
        return 0;
      }
      break;
    case WM_DESTROY:
      if (hwnd == form_) {
        quit_ = true;
        PostQuitMessage(exitCode_);
      }
      return 0;
    default: break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CALLBACK Window::FlatButtonProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  Part* part = TheWindow ? TheWindow->PartOf(hwnd) : nullptr;
  if (!part) return DefWindowProcW(hwnd, msg, wp, lp);
  RECT r;
  GetClientRect(hwnd, &r);
  const POINT at{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
  switch (msg) {
    case WM_ERASEBKGND: return 1;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(part->font);
    case WM_SETFONT: part->font = reinterpret_cast<HFONT>(wp); return 0;
    case WM_PAINT: TheWindow->PaintFlatButton(hwnd, *part); return 0;
    case WM_ENABLE:
      part->hot = part->pressed = false;
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_SETTEXT: {
      const LRESULT done = DefWindowProcW(hwnd, msg, wp, lp);
      InvalidateRect(hwnd, nullptr, FALSE);
      return done;
    }
    // Pressed and released on the button is a click; it never takes the focus.
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      part->pressed = part->hot = true;
      SetCapture(hwnd);
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_MOUSEMOVE: {
      const bool inside = PtInRect(&r, at) != 0;
      if (inside != part->hot) {
        part->hot = inside;
        InvalidateRect(hwnd, nullptr, FALSE);
      }
      if (inside && !part->pressed) {
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, hwnd, 0};
        TrackMouseEvent(&track);
      }
      return 0;
    }
    case WM_MOUSELEAVE:
      if (!part->pressed) {
        part->hot = false;
        InvalidateRect(hwnd, nullptr, FALSE);
      }
      return 0;
    case WM_LBUTTONUP: {
      const bool click = part->pressed && PtInRect(&r, at);
      part->pressed = false;
      part->hot = PtInRect(&r, at) != 0;
      if (GetCapture() == hwnd) ReleaseCapture();
      InvalidateRect(hwnd, nullptr, FALSE);
      if (click)
        SendMessageW(TheWindow->form_, WM_COMMAND,
                     MAKEWPARAM(GetDlgCtrlID(hwnd), BN_CLICKED), reinterpret_cast<LPARAM>(hwnd));
      return 0;
    }
    case WM_CAPTURECHANGED:
      part->pressed = false;
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    default: break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// The maker's mark: three slanted bars, a signal passing through, the letters.
LRESULT CALLBACK Window::ImageProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_ERASEBKGND) return 1;
  if (msg == WM_GETFONT && TheWindow && TheWindow->PartOf(hwnd))
    return reinterpret_cast<LRESULT>(TheWindow->PartOf(hwnd)->font);
  if (msg != WM_PAINT) return DefWindowProcW(hwnd, msg, wp, lp);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT r;
  GetClientRect(hwnd, &r);
  FillLikeParent(hwnd, dc, r);
  const COLORREF bars[] = {RGB(0, 0, 128), RGB(40, 70, 160), RGB(90, 130, 200)};
  for (int i = 0; i < 3; ++i) {
    const int x = 2 + i * 5;
    const POINT bar[] = {{x + 4, 3}, {x + 7, 3}, {x + 3, 17}, {x, 17}};
    HBRUSH brush = CreateSolidBrush(bars[i]);
    HPEN pen = CreatePen(PS_SOLID, 1, bars[i]);
    HGDIOBJ oldBrush = SelectObject(dc, brush), oldPen = SelectObject(dc, pen);
    Polygon(dc, bar, 4);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(brush);
    DeleteObject(pen);
  }
  HPEN navy = CreatePen(PS_SOLID, 1, RGB(0, 0, 128));
  HGDIOBJ oldPen = SelectObject(dc, navy);
  MoveToEx(dc, 19, 16, nullptr);
  LineTo(dc, 52, 16);
  SelectObject(dc, oldPen);
  DeleteObject(navy);
  HGDIOBJ oldFont = SelectObject(dc, TheWindow->FontFor({"Arial", 8, true}));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(0, 0, 128));
  SetTextCharacterExtra(dc, 1);
  RECT text{20, 2, 53, 15};
  DrawTextW(dc, L"CVT", -1, &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  SelectObject(dc, oldFont);
  EndPaint(hwnd, &ps);
  return 0;
}

bool Window::Tab(bool backwards) {
  const std::vector<std::string> order = form::TabOrder();
  // The control holding the focus: a list's typing field stands for its list.
  int current = -1;
  for (HWND at = GetFocus(); at && current < 0 && at != form_; at = GetParent(at))
    for (std::size_t i = 0; i < order.size(); ++i)
      if (byName_.at(order[i]) == at) current = static_cast<int>(i);
  const int n = static_cast<int>(order.size());
  for (int step = 1; step <= n; ++step) {
    const int i = ((current < 0 ? (backwards ? 0 : -1) : current) + (backwards ? -step : step) % n + n) % n;
    const form::Control& c = form::ControlNamed(order[static_cast<std::size_t>(i)]);
    if (c.flags & form::kDisabled) continue;
    HWND hwnd = byName_.at(c.name);
    if (!IsWindowVisible(hwnd) || !Reaches(hwnd)) continue;
    SetFocus(hwnd);
    if (c.kind == form::Kind::Edit) SendMessageW(hwnd, EM_SETSEL, 0, -1);
    if (c.kind == form::Kind::ComboBox) SendMessageW(hwnd, CB_SETEDITSEL, 0, MAKELPARAM(0, -1));
    return true;
  }
  return false;
}

// Tab and Shift+Tab move through the layout's keyboard order (the panels
// would otherwise order it by where they lie); Enter is offered to whoever
// drives the window; everything else goes to its window as usual.
void Window::Dispatch(MSG& m) {
  const bool ours = IsChild(form_, m.hwnd) != 0;
  if (ours && m.message == WM_KEYDOWN && m.wParam == VK_TAB && GetKeyState(VK_CONTROL) >= 0 &&
      GetKeyState(VK_MENU) >= 0) {
    Tab(GetKeyState(VK_SHIFT) < 0);
    return;
  }
  if (ours && m.message == WM_CHAR && m.wParam == L'\t') return;
  if (ours && m.message == WM_KEYDOWN && m.wParam == VK_RETURN && onReturn) onReturn(m.hwnd);
  TranslateMessage(&m);
  DispatchMessageW(&m);
}

bool Window::ProcessEvents(int maxWaitMs) {
  return Pump(maxWaitMs, QS_ALLINPUT, 0);
}

bool Window::KeepPainted(int maxWaitMs) {
  const bool goOn = Pump(maxWaitMs, QS_PAINT | QS_POSTMESSAGE | QS_SENDMESSAGE | QS_TIMER | QS_INPUT,
                         PM_QS_PAINT | PM_QS_POSTMESSAGE | PM_QS_SENDMESSAGE);
  if (goOn && HoldInput() && onClose) onClose();
  return goOn && !quit_;
}

// Input that comes while the window only repaints waits for the command's
// end, but a close asked for by the title bar's close box or by Alt+F4 is
// input too: it is looked for here. Once asked, nothing else matters.
bool Window::HoldInput() {
  bool asked = false;
  MSG m;
  while (TakeQueued(&m, 0, 0, PM_QS_INPUT)) {
    const bool ours = GetAncestor(m.hwnd, GA_ROOT) == form_;
    asked = asked || (ours && m.message == WM_NCLBUTTONDOWN && m.wParam == HTCLOSE) ||
            (ours && m.message == WM_SYSKEYDOWN && m.wParam == VK_F4);
    Held held{m, {}};
    GetKeyboardState(held.keys.data());
    held_.push_back(held);
  }
  if (asked) held_.clear();
  return asked;
}

// Takes one queued message of the range (`kinds`: PM_QS_..., 0 for all).
// PeekMessage hands out WM_QUIT whatever it is asked for: that one is kept
// for the loops that end on it (asked for again), never taken with the
// input, or a window closed during a command would leave its process
// running, holding the port.
bool Window::TakeQueued(MSG* m, UINT first, UINT last, UINT kinds) {
  if (!PeekMessageW(m, nullptr, first, last, PM_REMOVE | kinds)) return false;
  if (m->message != WM_QUIT) return true;
  quit_ = true;
  exitCode_ = static_cast<int>(m->wParam);
  PostQuitMessage(exitCode_);
  return false;
}

// Whether input for `target` can act: it and every window holding it
// enabled. A command disables the controls that would start another.
bool Window::Reaches(HWND target) const {
  for (HWND at = target; at; at = GetParent(at)) {
    if (!IsWindowEnabled(at)) return false;
    if (at == form_) break;
  }
  return true;
}

// Waits for and dispatches the messages `wake` names; `kinds` (PM_QS_...,
// 0: all) leaves the others queued. PM_QS_POSTMESSAGE takes the timers too.
bool Window::Pump(int maxWaitMs, DWORD wake, UINT kinds) {
  MSG m;
  if (!PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE | kinds))
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(maxWaitMs < 0 ? 0 : maxWaitMs),
                                wake, MWMO_INPUTAVAILABLE);
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE | kinds)) {
    if (m.message == WM_QUIT) {
      quit_ = true;
      exitCode_ = static_cast<int>(m.wParam);
      PostQuitMessage(exitCode_);  // the outer loop ends too
      return false;
    }
    Dispatch(m);
  }
  return !quit_;
}

int Window::Run() {
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) Dispatch(m);
  return static_cast<int>(m.wParam);
}

void Window::DeliverQueuedInput() {
  std::vector<Held> held;
  held.swap(held_);
  for (Held& h : held) {
    MSG& m = h.message;
    // A key goes where the keyboard is now, after the clicks held before
    // it have moved it, and with the keys held down then, as it would have
    // gone had it not been held.
    if (m.message >= WM_KEYFIRST && m.message <= WM_KEYLAST && GetFocus()) m.hwnd = GetFocus();
    SetKeyboardState(h.keys.data());
    if (Reaches(m.hwnd)) DispatchInput(m);
  }
  MSG m;
  while (TakeQueued(&m, 0, 0, PM_QS_INPUT))
    if (Reaches(m.hwnd)) DispatchInput(m);
}

// One message of input, and the characters its key makes (posted by the
// translation), before the next: the loop would take those first too.
void Window::DispatchInput(MSG& m) {
  Dispatch(m);
  MSG c;
  for (const UINT made : {UINT{WM_CHAR}, UINT{WM_DEADCHAR}, UINT{WM_SYSCHAR}, UINT{WM_SYSDEADCHAR}})
    while (PeekMessageW(&c, nullptr, made, made, PM_REMOVE)) Dispatch(c);
}

void Window::RepaintNow() {
  RedrawWindow(form_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

UINT IconOf(BoxKind kind) {
  switch (kind) {
    case BoxKind::Information: return MB_ICONINFORMATION;
    case BoxKind::Confirmation: return MB_ICONQUESTION;
    case BoxKind::Error: return MB_ICONERROR;
  }
  return MB_ICONERROR;
}

BoxAnswer Window::Show(std::string_view text, BoxKind kind, BoxButtons buttons) {
  const std::vector<form::BoxButton> shown = form::ButtonsOf(buttons);
  const bool two = shown.size() > 1;
  UINT style = MB_APPLMODAL | MB_SETFOREGROUND | IconOf(kind);
  HookLabels = &shown;
  ButtonsHook = installBoxHook(WH_CBT, RenameButtons, nullptr, GetCurrentThreadId());
  // Without the hook the buttons keep the system's words: its own Yes/No
  // box (which Esc and the close box cannot answer), and OK alone.
  if (ButtonsHook) style |= two ? MB_OKCANCEL : MB_OK;
  else style |= two ? MB_YESNO : MB_OK;
  const int answer = MessageBoxW(form_ && IsWindowVisible(form_) ? form_ : nullptr,
                                 FromLatin1(text).c_str(), Wide(BoxCaption(kind)).c_str(), style);
  if (ButtonsHook) {
    UnhookWindowsHookEx(ButtonsHook);
    ButtonsHook = nullptr;
  }
  HookLabels = nullptr;
  switch (answer) {
    case IDOK:
    case IDYES: return shown.front().answer;
    case IDCANCEL:
    case IDNO: return shown.back().answer;
    default: return BoxAnswer::Closed;  // no box could be shown
  }
}

void ReportException(HWND owner, std::string_view what) {
  // The system's words, in its own encoding.
  const std::string text(what);
  MessageBoxA(owner && IsWindowVisible(owner) ? owner : nullptr, text.c_str(), form::kExceptionCaption,
              IconOf(form::kExceptionKind) | MB_OK);
}

}  // namespace corvant::winshell
