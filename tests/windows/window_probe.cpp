// window-probe.exe: what the running window shows, read from outside as a
// tester would (the window's children are no X windows a tool can see).
//   window-probe            one line per control of the layout table:
//                           name, enabled (own and through its holders),
//                           checked, text, and its middle in client
//                           coordinates as the layout table places it, a
//                           list's items joined by "|";
//                           then "client X Y", the screen place of the
//                           client area's origin
//   window-probe boxes      one line per open message box: caption, text,
//                           and each button's text and screen centre
// Exit status 1 when the window is not there.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "form/layout.h"
#include "winshell/window.h"

namespace {

std::string Text(HWND hwnd) {
  wchar_t text[4096] = {};
  DWORD_PTR n = 0;
  SendMessageTimeoutW(hwnd, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 2000, &n);
  std::string out;
  for (const wchar_t* c = text; *c; ++c) {
    if (*c == L'\r') continue;
    if (*c == L'\n') out += "\\n";
    else if (*c == L'\t') out += "\\t";
    else out.push_back(*c < 256 ? static_cast<char>(*c) : '?');
  }
  return out;
}

bool Reachable(HWND hwnd) {
  for (HWND at = hwnd; at; at = GetParent(at))
    if (!IsWindowEnabled(at)) return false;
  return true;
}

struct Boxes {
  DWORD process;
};

BOOL CALLBACK EachBox(HWND box, LPARAM lp) {
  DWORD pid = 0;
  GetWindowThreadProcessId(box, &pid);
  wchar_t cls[32] = {};
  GetClassNameW(box, cls, 32);
  if (pid != reinterpret_cast<Boxes*>(lp)->process || std::wstring(cls) != L"#32770" || !IsWindowVisible(box))
    return TRUE;
  std::string line = "box\t" + Text(box) + "\t";
  std::string buttons;
  for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    GetClassNameW(c, cls, 32);
    if (std::wstring(cls) == L"Static" && !Text(c).empty()) line += Text(c);
    if (std::wstring(cls) == L"Button") {
      RECT r;
      GetWindowRect(c, &r);
      buttons += "\t" + Text(c) + "@" + std::to_string((r.left + r.right) / 2) + "," +
                 std::to_string((r.top + r.bottom) / 2);
    }
  }
  std::printf("%s%s\n", line.c_str(), buttons.c_str());
  return TRUE;
}

// Controls lie inside panels: the whole tree is searched by identifier
// (a list's own edit carries one too, and is passed over).
struct Search {
  int id;
  HWND found;
};

BOOL CALLBACK ById(HWND child, LPARAM lp) {
  auto* search = reinterpret_cast<Search*>(lp);
  wchar_t cls[32] = {};
  GetClassNameW(GetParent(child), cls, 32);
  if (GetDlgCtrlID(child) != search->id || std::wstring(cls) == L"ComboBox") return TRUE;
  search->found = child;
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  HWND form = FindWindowA(corvant::winshell::kFormClass, nullptr);
  if (!form) return 1;
  if (argc > 1 && std::string(argv[1]) == "boxes") {
    Boxes boxes{};
    GetWindowThreadProcessId(form, &boxes.process);
    EnumWindows(EachBox, reinterpret_cast<LPARAM>(&boxes));
    return 0;
  }
  const auto& table = corvant::form::Layout();
  for (std::size_t i = 1; i < table.size(); ++i) {
    Search search{corvant::winshell::kFirstControlId + static_cast<int>(i), nullptr};
    EnumChildWindows(form, ById, reinterpret_cast<LPARAM>(&search));
    if (!search.found) continue;
    const bool checked = table[i].kind == corvant::form::Kind::RadioButton &&
                         SendMessageW(search.found, BM_GETCHECK, 0, 0) == BST_CHECKED;
    // The table's place, through its holders (a label's width is its text's).
    const corvant::form::Rect& place = table[i].place;
    int x = place.left + (place.width > 0 ? place.width / 2 : 5), y = place.top + std::max(place.height, 12) / 2;
    for (const auto* at = &table[i]; !at->parent.empty() && at->parent != table.front().name;) {
      at = &corvant::form::ControlNamed(at->parent);
      x += at->place.left;
      y += at->place.top;
    }
    std::string items;
    if (table[i].kind == corvant::form::Kind::ComboBox) {
      const auto n = SendMessageW(search.found, CB_GETCOUNT, 0, 0);
      for (LRESULT k = 0; k < n; ++k) {
        wchar_t item[256] = {};
        if (SendMessageW(search.found, CB_GETLBTEXTLEN, static_cast<WPARAM>(k), 0) < 256)
          SendMessageW(search.found, CB_GETLBTEXT, static_cast<WPARAM>(k), reinterpret_cast<LPARAM>(item));
        items += (k ? "|" : "");
        for (const wchar_t* c = item; *c; ++c) items.push_back(*c < 256 ? static_cast<char>(*c) : '?');
      }
    }
    std::printf("%s\t%d\t%d\t%s\t%d,%d\t%s\n", table[i].name.c_str(), Reachable(search.found) ? 1 : 0,
                checked ? 1 : 0, Text(search.found).c_str(), x, y, items.c_str());
  }
  POINT origin{0, 0};
  ClientToScreen(form, &origin);
  std::printf("client %ld %ld\n", origin.x, origin.y);
  return 0;
}
