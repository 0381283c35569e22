// A command host without a window, for the soak and the reliability tests:
// it empties the logs and reopens its port at every begin, as the window
// does, keeps the fields a command fills, and counts what the operator
// would have been shown.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "commands/operations.h"
#include "commands/sequence.h"
#include "link/link.h"
#include "serial/util.h"

namespace corvant::soak {

class PlainHost final : public CommandHost, public MessageBoxes, public EventPump {
 public:
  explicit PlainHost(int comNumber) : com_(comNumber) {}
  ~PlainHost() override { Detach(); }
  PlainHost(const PlainHost&) = delete;
  PlainHost& operator=(const PlainHost&) = delete;

  // Points the link and the operations at this host's memos and fields.
  void Attach() {
    LinkIo io;
    io.transmitLog = &tx;
    io.receiveLog = &rx;
    CommandView view;
    view.resultMemo = &result;
    for (std::size_t i = 0; i < octets.size(); ++i) io.octets[i] = view.octets[i] = &octets[i];
    for (std::size_t i = 0; i < mac.size(); ++i) view.mac[i] = &mac[i];
    view.deData = &de;
    view.eqData = &eq;
    AttachLinkIo(io);
    AttachCommandView(view);
  }
  static void Detach() {
    AttachLinkIo({});
    AttachCommandView({});
  }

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
    reopened = OpenComPort8N1(com_);
    return reopened;
  }
  void EndCommand() override { ++ends; }
  void ShowStatus(std::string_view text) override { status = std::string(text); }
  MessageBoxes& Boxes() override { return *this; }
  EventPump& Pump() override { return *this; }
  BoxAnswer Show(std::string_view text, BoxKind, BoxButtons) override {
    dialogs.emplace_back(text);
    return BoxAnswer::Yes;
  }
  bool ProcessEvents(int) override { return true; }

  PlainMemo tx, rx, result;
  std::array<PlainTextField, 20> octets;
  std::array<PlainTextField, 6> mac;
  PlainTextField de{""}, eq{""};
  std::string status;
  std::vector<std::string> dialogs;
  bool reopened = false;
  int begins = 0, ends = 0;

 private:
  int com_;
};

}  // namespace corvant::soak
