// A line's session: the command sequence run where the window runs it,
// with the front-end standing where the window stands (begin = open the
// port, message bar and dialogs = kept with the step, confirmations =
// asked of whoever operates, event pump = sleep), so every command of a
// whole-wall job goes through the core's own RunCommand with the window's
// texts and traffic log, and each step comes back as a value.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/sequence.h"
#include "commands/texts.h"
#include "link/frames.h"
#include "link/link.h"
#include "platform/comm.h"
#include "platform/os.h"
#include "platform/ui.h"
#include "wall/port_binding.h"
#include "wall/session_log.h"
#include "wall/step.h"
#include "wall/stop.h"

namespace corvant::wall {

// A second stop: every local line gets its settings back, the session log
// records the exchanges in flight and the run's end, stderr names which set
// and part each line had in flight, and the process ends with status 130.
// EmergencyExit only starts that work, on the thread PrepareEmergencyExit
// readied: safe in a signal handler, and it returns.
void PrepareEmergencyExit();
void EmergencyExit();
// The run's session log, for a second stop to close. nullptr takes it back
// before the run writes its own end, and never returns once a second stop
// is writing to it.
void SetEmergencyLog(SessionLog* log);

// Whoever operates the session: where its trace goes and who answers a
// confirmation. Every member may be empty.
struct SessionIo {
  // Each exchange's trace line as it happens; empty: no trace.
  std::function<void(const std::string&)> trace;
  // Asks "Are you sure?"-like `what`, after `context` when not empty.
  // nullopt: there is no one to ask.
  std::function<std::optional<bool>(std::string_view context, std::string_view what)> ask;
  EventPump* pump = nullptr;  // the power waits; null sleeps in slices
};

struct SessionOptions {
  bool assumeYes = false;  // confirmations answered Yes
  SessionLog* log = nullptr;  // every exchange recorded
  // Told the request going out ("version", "adjust-set board 3").
  std::function<void(const std::string&)> onRequest;
  // Set once when the line's server refused it after it opened and before
  // any set answered on it: the port did not open after all.
  CommFailure* refusal = nullptr;
};

class Session final : public CommandHost {
 public:
  Session(SessionIo io, const PortBinding& port, SessionOptions options);
  ~Session() override;  // closes its line
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Opens the port once before anything is sent, so a missing or busy port
  // is told apart from a silent set. False with the failure kept.
  bool Open();
  const CommFailure& OpenError() const { return openFailure_; }

  // Runs one command for `target` through the core's sequence.
  Step Run(Command command, const Target& target);

  // Asks the confirmation the window asks ("Are you sure?"), after `what`
  // has been said. False when declined or when there is no one to ask.
  bool Confirm(std::string_view what);
  bool DeclinedForNoOneToAsk() const { return noOneToAsk_; }

  // Shown before a confirmation prompt.
  void SetConfirmContext(std::string text) { confirmContext_ = std::move(text); }

  // Told of every step Run ends, with its target: a job keeps its own
  // record of what was read and sent without threading it through its loop.
  // Every watcher added is told, in the order added.
  using StepWatcher = std::function<void(const Step&, const Target&)>;
  void WatchSteps(StepWatcher watcher) { watchers_.push_back(std::move(watcher)); }

  // CommandHost
  bool BeginCommand() override;
  void EndCommand() override {}
  void ShowStatus(std::string_view text) override;
  MessageBoxes& Boxes() override;
  EventPump& Pump() override;

 private:
  class AskingBoxes;
  class Sink;
  class SleepPump;
  void Trace(const std::string& line);
  void OnTransmit(const std::string& line);
  void OnReceive(const std::string& line);
  void OnDiscard(const std::string& line);
  void CloseExchange();
  void NoteRefusal(Step& step);
  ResultCode ReadSettled(const std::function<ResultCode()>& read);

  SessionIo io_;
  const PortBinding& port_;
  SessionOptions options_;
  CommFailure openFailure_;
  std::unique_ptr<AskingBoxes> boxes_;
  std::unique_ptr<SleepPump> sleepPump_;
  std::unique_ptr<Sink> txSink_, rxSink_, discardSink_, memoSink_;
  Line line_;          // this session's own: sessions on several lines run at once
  CommandView view_;
  Step* current_ = nullptr;
  bool exchangeOpen_ = false;
  bool answered_ = false;  // a complete reply came on this line
  bool reopen_ = true;  // open (again) at the next command
  std::int64_t sentAtUs_ = 0;
  bool noOneToAsk_ = false;
  std::string confirmContext_;
  std::vector<std::string> pendingDiscards_;  // set aside before the request went out
  int slot_ = 0;        // where a second stop finds what this line has in flight
  std::vector<StepWatcher> watchers_;
};

}  // namespace corvant::wall
