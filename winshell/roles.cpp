/*
 * Carries out the form layer's role operations on Win32 controls and turns the controls'
 * notifications into onChange and onClick. The selector does most of the work: it takes the item
 * in force from the text shown, keeps a hint for each item beside the list, and sets quiet_ round
 * its own changes so that Notified does not report them as the user's. Text set by the form is
 * widened byte by byte as Latin-1, except in a memo, which uses the system's encoding.
 */
#include "winshell/roles.h"

#include <windowsx.h>

namespace corvant::winshell {
namespace {

std::wstring FromLatin1(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (const char ch : text) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(ch)));
  return out;
}

// Text from the module's bytes (a version's characters) shows each byte as
// the character with that code in the system's own encoding.
std::wstring FromAnsi(std::string_view text) {
  // A length of 0 is an error to MultiByteToWideChar, so empty text never reaches it. In a
  // double-byte encoding two bytes may make one character, so n can be smaller than size.
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), size, out.data(), n);
  return out;
}

}  // namespace

void Win32Switch::SetEnabled(bool enabled) { EnableWindow(hwnd_, enabled); }
bool Win32Switch::Enabled() const { return IsWindowEnabled(hwnd_) != 0; }

// ---------------------------------------------------------------- Win32Radio

void Win32Radio::SetEnabled(bool enabled) { EnableWindow(hwnd_, enabled); }
bool Win32Radio::Enabled() const { return IsWindowEnabled(hwnd_) != 0; }
bool Win32Radio::Checked() const { return Button_GetCheck(hwnd_) == BST_CHECKED; }

// onClick runs only when the button goes from unchecked to checked. Unchecking calls nothing and
// leaves the rest of the group alone.
void Win32Radio::SetChecked(bool checked) {
  if (!checked) {
    Button_SetCheck(hwnd_, BST_UNCHECKED);
    return;
  }
  if (Checked()) return;
  // One of a group: the others under the same parent go out.
  for (HWND sibling = GetWindow(GetParent(hwnd_), GW_CHILD); sibling;
       sibling = GetWindow(sibling, GW_HWNDNEXT))
    if (sibling != hwnd_ && (GetWindowLongW(sibling, GWL_STYLE) & BS_TYPEMASK) == BS_RADIOBUTTON)
      Button_SetCheck(sibling, BST_UNCHECKED);
  // Checked before onClick runs, so the handler sees the new state, and a handler that checks this
  // button again returns early instead of looping.
  Button_SetCheck(hwnd_, BST_CHECKED);
  if (onClick) onClick();
}

void Win32Radio::SetHint(std::string_view hint) { window_.SetHint(hwnd_, std::string(hint)); }

// ---------------------------------------------------------------- Win32Caption

void Win32Caption::SetCaption(std::string_view text) { SetWindowTextW(hwnd_, FromLatin1(text).c_str()); }

void Win32Caption::RepaintNow() {
  // RDW_UPDATENOW paints before the call returns, so the caption is seen even if the caller then
  // keeps the thread busy.
  RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
}

// ---------------------------------------------------------------- Win32Selector

void Win32Selector::SelectItem(int index) {
  // Whatever the control sends while quiet_ is set is dropped by Notified, so a selection made by
  // code does not reach onChange.
  quiet_ = true;
  ComboBox_SetCurSel(hwnd_, index);
  quiet_ = false;
  ShowItemText(index);  // the selection may not have moved while typed text hid it
  ShowHintOf(index);
}

void Win32Selector::SetEnabled(bool enabled) { EnableWindow(hwnd_, enabled); }
bool Win32Selector::Enabled() const { return IsWindowEnabled(hwnd_) != 0; }

void Win32Selector::Clear() {
  quiet_ = true;
  ComboBox_ResetContent(hwnd_);
  quiet_ = false;
  // Hints are found by item index, so they must go together with the items.
  itemHints_.clear();
}

void Win32Selector::AddItem(std::string_view text, int data, std::string_view hint) {
  quiet_ = true;
  const int index = ComboBox_AddString(hwnd_, FromLatin1(text).c_str());
  ComboBox_SetItemData(hwnd_, index, data);
  quiet_ = false;
  // The hints are stretched to the new item count before the index is used: the third item has
  // index 2 and needs a size of 3.
  itemHints_.resize(static_cast<std::size_t>(Count()));
  itemHints_[static_cast<std::size_t>(index)] = std::string(hint);
}

int Win32Selector::Count() const { return ComboBox_GetCount(hwnd_); }

int Win32Selector::ItemData(int index) const {
  return static_cast<int>(ComboBox_GetItemData(hwnd_, index));
}

void Win32Selector::SetItemHint(int index, std::string_view hint) {
  if (index < 0 || index >= Count()) return;
  itemHints_.resize(static_cast<std::size_t>(Count()));
  itemHints_[static_cast<std::size_t>(index)] = std::string(hint);
  // Shown again at once, since the changed hint may belong to the item on display.
  ShowHintOf(ItemIndex());
}

void Win32Selector::SetHint(std::string_view hint) {
  hint_ = std::string(hint);
  ShowHintOf(ItemIndex());
}

// The list's tooltip: its own hint, then that of the item it shows.
void Win32Selector::ShowHintOf(int index) {
  // With the list's hint "A" and the item's hint "B" the tooltip has two lines, A then B. An index
  // of -1, for text that matches no item, leaves the list's own hint alone.
  std::string text = hint_;
  if (index >= 0 && static_cast<std::size_t>(index) < itemHints_.size() &&
      !itemHints_[static_cast<std::size_t>(index)].empty())
    text += (text.empty() ? "" : "\n") + itemHints_[static_cast<std::size_t>(index)];
  window_.SetHint(hwnd_, text);
}

std::string Win32Selector::ItemText(int index) const {
  // The length reported leaves out the terminator that the copy writes, so an item of 4 characters
  // needs room for 5; the next line cuts the text back to 4. The index must be that of an existing
  // item. Characters above 255 come back as '?'.
  std::wstring text(static_cast<std::size_t>(ComboBox_GetLBTextLen(hwnd_, index)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(ComboBox_GetLBText(hwnd_, index, text.data())));
  std::string out;
  for (const wchar_t ch : text) out.push_back(ch < 256 ? static_cast<char>(ch) : '?');
  return out;
}

// Works from the text shown, not from the list's selection, as typed text can differ from the item
// last chosen. Text that matches no item gives -1.
int Win32Selector::ItemIndex() const {
  // Exact and case-sensitive, which CB_FINDSTRINGEXACT is not.
  const std::string shown = Text();
  const int current = ComboBox_GetCurSel(hwnd_);
  // The selected item is tried first, so that of two items with the same text the chosen one is
  // reported and not just the first.
  if (current >= 0 && ItemText(current) == shown) return current;
  for (int i = 0; i < Count(); ++i)
    if (ItemText(i) == shown) return i;
  return -1;
}

std::string Win32Selector::Text() const { return TextOf(hwnd_); }

void Win32Selector::ShowText(std::string_view text) {
  quiet_ = true;
  // Removing the selection also empties the typing field, so the text must be set after it.
  ComboBox_SetCurSel(hwnd_, -1);
  SetWindowTextW(hwnd_, FromLatin1(text).c_str());
  quiet_ = false;
  ShowHintOf(-1);
}

void Win32Selector::ShowItemText(int index) {
  if (index < 0 || index >= Count()) return;
  const std::string text = ItemText(index);
  // Text that already matches is left alone, because setting it again would move the caret.
  if (Text() == text) return;
  quiet_ = true;
  SetWindowTextW(hwnd_, FromLatin1(text).c_str());
  quiet_ = false;
}

void Win32Selector::Notified(int code) {
  if (quiet_) return;
  if (code == CBN_SELCHANGE) {
    // The list's own edit shows the chosen text only after this; the
    // handler must read it, so it is shown first.
    const int index = ComboBox_GetCurSel(hwnd_);
    if (index >= 0) {
      quiet_ = true;
      SetWindowTextW(hwnd_, FromLatin1(ItemText(index)).c_str());
      quiet_ = false;
    }
    ShowHintOf(index);
    if (onChange) onChange();
  } else if (code == CBN_EDITCHANGE) {
    // While the user types, the tooltip follows the item whose text is matched exactly, if there
    // is one.
    ShowHintOf(ItemIndex());
    if (onChange) onChange();
  }
}

// ---------------------------------------------------------------- Win32Edit

std::string Win32Edit::Text() const { return TextOf(hwnd_); }

void Win32Edit::SetText(std::string_view text) { SetWindowTextW(hwnd_, FromLatin1(text).c_str()); }

// ---------------------------------------------------------------- Win32Memo

void Win32Memo::SetText(std::string_view text) {
  // The text is kept as given, final break included; only the copy sent to the control is altered.
  text_ = std::string(text);
  std::string shown = text_;
  if (!shown.empty() && shown.back() == '\n') shown.pop_back();  // the last break opens no line
  std::wstring lines;
  for (const wchar_t ch : FromAnsi(shown)) {
    // A Windows edit control breaks a line at CR LF, so each LF gets a CR before it: "A\nB\n"
    // loses its last break above and is shown as A, CR, LF, B.
    if (ch == L'\n') lines.push_back(L'\r');
    lines.push_back(ch);
  }
  SetWindowTextW(hwnd_, lines.c_str());
  // Newest line in view.
  SendMessageW(hwnd_, EM_LINESCROLL, 0, Edit_GetLineCount(hwnd_));
}

void Win32Memo::SetBackground(Colour colour) { window_.SetBackground(hwnd_, ColourOf(colour)); }

}  // namespace corvant::winshell
