// The window's fields without a window, attached for a scope, and a command
// host around them: for the soak, the tests, the benchmarks and the fuzzers.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/operations.h"
#include "commands/sequence.h"
#include "link/link.h"
#include "platform/ui.h"
#include "serial/util.h"

namespace corvant {

// Points the link and the operations at other fields for as long as it
// lives, then puts back what was attached before: a test that stops at a
// failed assertion never leaves them pointing at fields that are gone.
// The operations do not say which view they hold, so the view put back is
// the enclosing guard's (none: no view); guards end in reverse order.
class ScopedView {
 public:
  ScopedView(const LinkIo& io, const CommandView& view)
      : io_(CurrentLinkIo()), view_(view), outer_(Innermost()) {
    Innermost() = this;
    AttachLinkIo(io);
    AttachCommandView(view);
  }
  explicit ScopedView(const LinkIo& io)
      : ScopedView(io, Innermost() ? Innermost()->view_ : CommandView{}) {}
  explicit ScopedView(const CommandView& view) : ScopedView(CurrentLinkIo(), view) {}
  ~ScopedView() {
    Innermost() = outer_;
    AttachLinkIo(io_);
    AttachCommandView(outer_ ? outer_->view_ : CommandView{});
  }
  ScopedView(const ScopedView&) = delete;
  ScopedView& operator=(const ScopedView&) = delete;

 private:
  static ScopedView*& Innermost() {
    static ScopedView* innermost = nullptr;
    return innermost;
  }

  LinkIo io_;         // the link's, before this guard
  CommandView view_;  // this guard's
  ScopedView* outer_;
};

// The three memos, twenty octet fields, six MAC fields and two level
// displays of the window, as plain fields.
struct PlainView {
  PlainMemo tx, rx, result;
  std::array<PlainTextField, 20> octets;
  std::array<PlainTextField, 6> mac;
  PlainTextField de{""}, eq{""};

  LinkIo Io() {
    LinkIo io;
    io.transmitLog = &tx;
    io.receiveLog = &rx;
    for (std::size_t i = 0; i < octets.size(); ++i) io.octets[i] = &octets[i];
    return io;
  }
  CommandView View() {
    CommandView view;
    view.resultMemo = &result;
    for (std::size_t i = 0; i < octets.size(); ++i) view.octets[i] = &octets[i];
    for (std::size_t i = 0; i < mac.size(); ++i) view.mac[i] = &mac[i];
    view.deData = &de;
    view.eqData = &eq;
    return view;
  }
};

// A command host without a window: it empties the memos and opens its port
// at every begin, as the window does, answers every box with `answer`, and
// records what the operator would have been shown.
class PlainHost : public PlainView, public CommandHost, public MessageBoxes, public EventPump {
 public:
  explicit PlainHost(int comNumber = 1) : com_(comNumber) {}
  PlainHost(const PlainHost&) = delete;
  PlainHost& operator=(const PlainHost&) = delete;

  // Points the link and the operations at this host's fields until Detach
  // or the host's end.
  void Attach() { attached_.emplace(Io(), View()); }
  void Detach() { attached_.reset(); }

  // CLEAR: the three memos and the message bar.
  void Clear() {
    tx.SetText("");
    rx.SetText("");
    result.SetText("");
    status.clear();
  }

  bool BeginCommand() override {
    Clear();
    ++begins;
    Record("begin");
    reopened = OpenComPort8N1(com_);
    return reopened;
  }
  void EndCommand() override {
    ++ends;
    Record("end");
  }
  void ShowStatus(std::string_view text) override {
    status = std::string(text);
    Record("status:" + status);
  }
  MessageBoxes& Boxes() override { return *this; }
  EventPump& Pump() override { return *this; }
  BoxAnswer Show(std::string_view text, BoxKind kind, BoxButtons buttons) override {
    dialogs.emplace_back(text);
    Record(std::string(kind == BoxKind::Confirmation ? "confirm:" : "dialog:") +
           std::string(text) + (buttons == BoxButtons::YesNo ? " [Yes/No]" : " [Yes]"));
    return answer;
  }
  bool ProcessEvents(int maxWaitMs) override {
    ++pumps;
    if (onPump) onPump(maxWaitMs);
    return !quit;
  }

  std::string status;                // the message bar
  std::vector<std::string> dialogs;  // every box's text
  // With keepEvents, in order: "begin", "status:...", "confirm:... [Yes/No]",
  // "dialog:... [Yes]", "end". Off by default: a long run would only grow it.
  bool keepEvents = false;
  std::vector<std::string> events;
  bool reopened = false;
  int begins = 0, ends = 0, pumps = 0;
  BoxAnswer answer = BoxAnswer::Yes;
  bool quit = false;                // the event pump says the program is closing
  std::function<void(int)> onPump;  // called with each pump's longest wait

 private:
  void Record(std::string event) {
    if (keepEvents) events.push_back(std::move(event));
  }

  int com_;
  std::optional<ScopedView> attached_;
};

}  // namespace corvant
