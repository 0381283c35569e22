// The few window services the core relies on, as small interfaces. The Qt
// window implements them; the command-line tool and the tests implement them
// with plain objects. Texts are 8-bit strings, one byte per character
// (Latin-1), as the module's bytes are.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace corvant {

// A one-line edit. Setting the text from code raises the change
// notification exactly as typing does.
class TextField {
 public:
  virtual ~TextField() = default;
  virtual std::string Text() const = 0;
  virtual void SetText(std::string_view text) = 0;
};

// A multi-line memo. Text() is every line followed by a line break.
class Memo {
 public:
  virtual ~Memo() = default;
  virtual std::string Text() const = 0;
  virtual void SetText(std::string_view text) = 0;
};

enum class BoxKind { Information, Confirmation, Error };
enum class BoxButtons { Yes, YesNo };
enum class BoxAnswer { Yes, No, Closed };

// The standard modal message box: caption and icon by kind ("Information",
// "Confirm", "Error").
class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  virtual BoxAnswer Show(std::string_view text, BoxKind kind, BoxButtons buttons) = 0;
};

const char* BoxCaption(BoxKind kind);

// A drop-down list as the core drives it: choosing an item from code raises
// no change notification.
class ListControl {
 public:
  virtual ~ListControl() = default;
  virtual void SelectItem(int index) = 0;
  virtual void SetEnabled(bool enabled) = 0;
};

// Runs pending window events once, waiting at most `maxWaitMs` for one.
// Returns false when the program has been asked to quit.
class EventPump {
 public:
  virtual ~EventPump() = default;
  virtual bool ProcessEvents(int maxWaitMs) = 0;
  // The same while an exchange is under way: the window repaints and runs
  // its timers, but the operator's input stays queued, since the request
  // it would change is already built. A pump with no window just waits.
  virtual bool KeepPainted(int maxWaitMs) { return ProcessEvents(maxWaitMs); }
};

// Plain implementations for tests and tools.
class PlainTextField : public TextField {
 public:
  explicit PlainTextField(std::string text = "0") : text_(std::move(text)) {}
  std::string Text() const override { return text_; }
  void SetText(std::string_view text) override {
    text_ = std::string(text);
    if (onChange) onChange();
  }
  std::function<void()> onChange;

 private:
  std::string text_;
};

class PlainMemo : public Memo {
 public:
  std::string Text() const override { return text_; }
  void SetText(std::string_view text) override { text_ = std::string(text); }

 private:
  std::string text_;
};

}  // namespace corvant
