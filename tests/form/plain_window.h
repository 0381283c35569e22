// The form layer driven as a front-end drives it, with plain role objects
// in place of widgets: built from the layout table, each control raising its
// events as the roles say, and a window service that records what the form
// asked of it (boxes, repaints, input dropped, waits). Input the operator
// gives while a command holds the thread is queued here as it is in a
// window system's queue: DeliverQueuedInput and WaitForEvents run it,
// WaitForPaint leaves it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "form/layout.h"
#include "form/main_form.h"

namespace corvant::form::test {

class PlainPanel : public Switchable, public StatusCaption {
 public:
  void SetEnabled(bool enabled) override { enabled_ = enabled; }
  bool Enabled() const override { return enabled_; }
  void SetCaption(std::string_view text) override { caption = std::string(text); }
  void RepaintNow() override { ++repaints; }
  std::string caption;
  int repaints = 0;

 private:
  bool enabled_ = true;
};

class PlainRadio : public RadioChoice {
 public:
  void SetEnabled(bool enabled) override { enabled_ = enabled; }
  bool Enabled() const override { return enabled_; }
  bool Checked() const override { return checked_; }
  // Checked, it unchecks its partner (the pair is exclusive), then clicks.
  void SetChecked(bool checked) override {
    const bool was = checked_;
    checked_ = checked;
    if (checked && partner) partner->checked_ = false;
    if (checked && !was && onClick) onClick();
  }
  void SetHint(std::string_view hint) override { hint_ = std::string(hint); }
  const std::string& Hint() const { return hint_; }
  // The operator's click: a disabled button takes none.
  void Click() {
    if (enabled_) SetChecked(true);
  }
  PlainRadio* partner = nullptr;
  std::function<void()> onClick;

 private:
  bool enabled_ = true, checked_ = false;
  std::string hint_;
};

class PlainSelector : public Selector {
 public:
  struct Item {
    std::string text;
    int data = 0;
    std::string hint;
  };
  void SelectItem(int index) override {
    current_ = index;
    ShowItemText(index);
  }
  void SetEnabled(bool enabled) override { enabled_ = enabled; }
  bool Enabled() const override { return enabled_; }
  void Clear() override {
    items.clear();
    current_ = -1;
    shown_.clear();
  }
  void AddItem(std::string_view text, int data, std::string_view hint) override {
    items.push_back({std::string(text), data, std::string(hint)});
  }
  int Count() const override { return static_cast<int>(items.size()); }
  int ItemData(int index) const override { return items.at(static_cast<std::size_t>(index)).data; }
  void SetItemHint(int index, std::string_view hint) override {
    items.at(static_cast<std::size_t>(index)).hint = std::string(hint);
  }
  void SetHint(std::string_view hint) override { hint_ = std::string(hint); }
  int ItemIndex() const override {
    if (current_ >= 0 && current_ < Count() && items[static_cast<std::size_t>(current_)].text == shown_)
      return current_;
    for (int i = 0; i < Count(); ++i)
      if (items[static_cast<std::size_t>(i)].text == shown_) return i;
    return -1;
  }
  std::string Text() const override { return shown_; }
  void ShowText(std::string_view text) override {
    current_ = -1;
    shown_ = std::string(text);
  }
  void ShowItemText(int index) override {
    if (index >= 0 && index < Count()) shown_ = items[static_cast<std::size_t>(index)].text;
  }
  int Current() const { return current_; }
  const std::string& Hint() const { return hint_; }

  // The operator picks item `index` from the drop-down list.
  void Choose(int index) {
    current_ = index;
    ShowItemText(index);
    if (onChange) onChange();
  }
  // The operator picks the item that reads `text`; false when none does.
  bool Choose(const std::string& text) {
    for (int i = 0; i < Count(); ++i)
      if (items[static_cast<std::size_t>(i)].text == text) {
        Choose(i);
        return true;
      }
    return false;
  }
  // The operator keys `text` in, one character at a time, over what it showed.
  void Type(const std::string& text) {
    for (std::size_t n = 1; n <= text.size(); ++n) {
      shown_ = text.substr(0, n);
      if (onChange) onChange();
    }
    if (text.empty()) {
      shown_.clear();
      if (onChange) onChange();
    }
  }
  // Enter, or the focus leaving it.
  void EndEditing() {
    if (onEditingEnded) onEditingEnded();
  }

  std::vector<Item> items;
  std::function<void()> onChange, onEditingEnded;

 private:
  bool enabled_ = true;
  int current_ = -1;
  std::string shown_, hint_;
};

class PlainMemoBox : public ShadedMemo {
 public:
  std::string Text() const override { return text_; }
  void SetText(std::string_view text) override {
    if (failOnWrite) throw std::runtime_error("the memo is gone");
    text_ = std::string(text);
  }
  void SetBackground(Colour colour) override { background = colour; }
  Colour background = Colour::Window;
  bool failOnWrite = false;

 private:
  std::string text_;
};

// A button the operator clicks: a disabled one takes no click.
class PlainButton : public Switchable {
 public:
  void SetEnabled(bool enabled) override { enabled_ = enabled; }
  bool Enabled() const override { return enabled_; }
  void Click() {
    if (enabled_ && onClick) onClick();
  }
  std::function<void()> onClick;

 private:
  bool enabled_ = true;
};

// A box as the form showed it, with the window as it stood meanwhile.
struct SeenBox {
  std::string text;
  BoxKind kind;
  BoxButtons buttons;
  std::string bar;      // the message bar under the box
  bool buttonsEnabled;  // the seven command buttons
};

class PlainWindow;

// The window service, recording. Every box gets `answer` unless `onBox`
// answers it.
class RecordingWindow : public WindowService {
 public:
  explicit RecordingWindow(PlainWindow& window) : window_(window) {}
  BoxAnswer Show(std::string_view text, BoxKind kind, BoxButtons buttons) override;
  void ReportException(std::string_view what) override { exceptions.emplace_back(what); }
  void Close() override;
  void RepaintNow() override;
  void DeliverQueuedInput() override;
  void WaitForEvents(int maxWaitMs) override;
  void WaitForPaint(int maxWaitMs) override;

  // Input the operator gives now lands in the queue, to act when the event
  // loop next runs.
  void Queue(std::function<void()> input) { queued_.push_back(std::move(input)); }
  void RunQueued();

  BoxAnswer answer = BoxAnswer::Yes;
  std::function<BoxAnswer(const SeenBox&)> onBox;
  // Each wait, before the queue runs; unset, a wait sleeps its time, as a
  // window where no event comes does.
  std::function<void(int maxWaitMs)> onWait;
  // Each paint-only wait, likewise; the queue does not run there.
  std::function<void(int maxWaitMs)> onPaintWait;
  std::function<void()> onRepaint;  // each repaint of the whole window
  std::vector<SeenBox> boxes;
  std::vector<std::string> exceptions;
  // "repaint", "deliver", "wait" and "paintwait" in the order asked, each
  // with the command buttons' state then ("+" enabled, "-" disabled).
  std::vector<std::string> calls;
  bool closed = false;

 private:
  PlainWindow& window_;
  std::vector<std::function<void()>> queued_;
};

// The main window's controls from the layout table, wired to a MainForm as
// a front-end wires its widgets.
class PlainWindow {
 public:
  // `runFormCreate` false leaves the window as built, before its creation
  // event.
  explicit PlainWindow(bool runFormCreate = true);
  ~PlainWindow();
  MainForm& Form() { return *form_; }
  RecordingWindow& Window() { return service_; }

  PlainButton& Button(const std::string& name) { return *buttons_.at(name); }
  PlainPanel& Panel(const std::string& name) { return *panels_.at(name); }
  PlainSelector& List(const std::string& name) { return *lists_.at(name); }
  PlainRadio& Radio(const std::string& name) { return *radios_.at(name); }
  PlainTextField& Field(const std::string& name) { return *fields_.at(name); }
  PlainMemoBox& Memo(const std::string& name) { return *memos_.at(name); }

  std::string Bar() { return Panel("pMsgBar").caption; }
  bool CommandButtonsEnabled() { return Button("checkVersion").Enabled(); }

 private:
  std::map<std::string, std::unique_ptr<PlainButton>> buttons_;
  std::map<std::string, std::unique_ptr<PlainPanel>> panels_;
  std::map<std::string, std::unique_ptr<PlainSelector>> lists_;
  std::map<std::string, std::unique_ptr<PlainRadio>> radios_;
  std::map<std::string, std::unique_ptr<PlainTextField>> fields_;
  std::map<std::string, std::unique_ptr<PlainMemoBox>> memos_;
  RecordingWindow service_;
  std::unique_ptr<MainForm> form_;
};

}  // namespace corvant::form::test
