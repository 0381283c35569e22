// The roles the form layer's controls play, over the Win32 controls the
// window made from the layout table. Each raises its event as the form
// expects it: a radio's click when it becomes checked, by the operator or
// from code; a list's change only from the operator; an edit's change on
// every change of its text, from code too.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/roles.h"
#include "winshell/window.h"

namespace corvant::winshell {

class Win32Switch : public Switchable {
 public:
  explicit Win32Switch(HWND hwnd) : hwnd_(hwnd) {}
  void SetEnabled(bool enabled) override;
  bool Enabled() const override;
  HWND Handle() const { return hwnd_; }

 protected:
  HWND hwnd_;
};

// A flat button: its click is the window's WM_COMMAND.
class Win32Button : public Win32Switch {
 public:
  using Win32Switch::Win32Switch;
  std::function<void()> onClick;
};

class Win32Radio : public RadioChoice {
 public:
  Win32Radio(Window& window, HWND hwnd) : window_(window), hwnd_(hwnd) {}
  void SetEnabled(bool enabled) override;
  bool Enabled() const override;
  bool Checked() const override;
  void SetChecked(bool checked) override;
  void SetHint(std::string_view hint) override;
  // The operator clicked it.
  void Clicked() { SetChecked(true); }
  HWND Handle() const { return hwnd_; }
  std::function<void()> onClick;

 private:
  Window& window_;
  HWND hwnd_;
};

class Win32Caption : public StatusCaption {
 public:
  explicit Win32Caption(HWND hwnd) : hwnd_(hwnd) {}
  void SetCaption(std::string_view text) override;
  void RepaintNow() override;

 private:
  HWND hwnd_;
};

class Win32Selector : public Selector {
 public:
  Win32Selector(Window& window, HWND hwnd) : window_(window), hwnd_(hwnd) {}
  void SelectItem(int index) override;
  void SetEnabled(bool enabled) override;
  bool Enabled() const override;
  void Clear() override;
  void AddItem(std::string_view text, int data, std::string_view hint) override;
  int Count() const override;
  int ItemData(int index) const override;
  void SetItemHint(int index, std::string_view hint) override;
  void SetHint(std::string_view hint) override;
  int ItemIndex() const override;
  std::string Text() const override;
  void ShowText(std::string_view text) override;
  void ShowItemText(int index) override;
  // A notification from the list (CBN_*): the operator's choices and typing
  // raise the change; what code does raises none.
  void Notified(int code);
  HWND Handle() const { return hwnd_; }
  std::function<void()> onChange;

 private:
  std::string ItemText(int index) const;
  void ShowHintOf(int index);
  Window& window_;
  HWND hwnd_;
  bool quiet_ = false;
  std::string hint_;
  std::vector<std::string> itemHints_;
};

// A one-line edit: EN_CHANGE on every change of its text, from code too.
class Win32Edit : public TextField {
 public:
  explicit Win32Edit(HWND hwnd) : hwnd_(hwnd) {}
  std::string Text() const override;
  void SetText(std::string_view text) override;
  void Notified(int code) {
    if (code == EN_CHANGE && onChange) onChange();
  }
  HWND Handle() const { return hwnd_; }
  std::function<void()> onChange;

 private:
  HWND hwnd_;
};

// A memo: the text kept as the core wrote it (each line ending in a break),
// shown with the newest line in view.
class Win32Memo : public ShadedMemo {
 public:
  Win32Memo(Window& window, HWND hwnd) : window_(window), hwnd_(hwnd) {}
  std::string Text() const override { return text_; }
  void SetText(std::string_view text) override;
  void SetBackground(Colour colour) override;

 private:
  Window& window_;
  HWND hwnd_;
  std::string text_;
};

}  // namespace corvant::winshell
