// The command-line tool's side of the command sequence: it stands where the
// window stands (begin = open the port, message bar = print, dialogs =
// print or ask, event pump = sleep), so every command runs through the
// core's own RunCommand with the window's texts and traffic log.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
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
#include "tools/cli/wall_model.h"
#include "tools/common/plain_host.h"

namespace corvant::cli {

// Where the tool's text goes and what it may ask.
struct Console {
  std::ostream& out;
  std::ostream& err;
  std::istream& in;
  bool inIsTerminal = false;   // confirmations may be asked on `in`
  bool errIsTerminal = false;  // progress lines go to `err`
  EventPump* pump = nullptr;   // the power waits; null sleeps in slices
};

// Ctrl-C, SIGTERM or SIGHUP: set from a signal handler, seen between
// exchanges and in waits. The first cause is the one kept.
void RequestStop(Interrupt cause = Interrupt::CtrlC);
bool StopRequested();
void ClearStop();
// The process's own stops (signals) are the only ones: from now on
// ClearStop keeps a stop, so one that came before a run began stops it.
// Runs in one process one after another (tests) do not call it.
void StopsComeFromSignals();
// "stopped by Ctrl-C", "stopped by SIGTERM", "stopped by SIGHUP".
std::string StoppedBy();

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

class ProgressRow;

struct SessionOptions {
  bool trace = false;      // each exchange's log lines to the console's err
  bool assumeYes = false;  // confirmations answered Yes
  SessionLog* log = nullptr;  // every exchange recorded (--log)
  ProgressRow* progress = nullptr;  // told the request going out
  // Set once when the line's server refused it after it opened and before
  // any set answered on it: the port did not open after all.
  CommFailure* refusal = nullptr;
};

class Session final : public CommandHost {
 public:
  Session(Console& console, const PortBinding& port, SessionOptions options);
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
  bool DeclinedForNoTerminal() const { return noTerminal_; }

  // Shown before a confirmation prompt.
  void SetConfirmContext(std::string text) { confirmContext_ = std::move(text); }

  // Told of every step Run ends, with its target: a command keeps its own
  // record of what was read and sent without threading it through its loop.
  using StepWatcher = std::function<void(const Step&, const Target&)>;
  void WatchSteps(StepWatcher watcher) { watcher_ = std::move(watcher); }

  // CommandHost
  bool BeginCommand() override;
  void EndCommand() override {}
  void ShowStatus(std::string_view text) override;
  MessageBoxes& Boxes() override;
  EventPump& Pump() override;

 private:
  class ConsoleBoxes;
  class Sink;
  class SleepPump;
  void OnTransmit(const std::string& line);
  void OnReceive(const std::string& line);
  void OnDiscard(const std::string& line);
  void CloseExchange();
  void NoteRefusal(Step& step);
  ResultCode ReadSettled(const std::function<ResultCode()>& read);

  Console& console_;
  const PortBinding& port_;
  SessionOptions options_;
  CommFailure openFailure_;
  std::unique_ptr<ConsoleBoxes> boxes_;
  std::unique_ptr<SleepPump> sleepPump_;
  std::unique_ptr<Sink> txSink_, rxSink_, discardSink_, memoSink_;
  Line line_;          // this session's own: sessions on several lines run at once
  CommandView view_;
  Step* current_ = nullptr;
  bool exchangeOpen_ = false;
  bool answered_ = false;  // a complete reply came on this line
  bool reopen_ = true;  // open (again) at the next command
  std::int64_t sentAtUs_ = 0;
  bool noTerminal_ = false;
  std::string confirmContext_;
  std::vector<std::string> pendingDiscards_;  // set aside before the request went out
  int slot_ = 0;        // where a second stop finds what this line has in flight
  StepWatcher watcher_;
};

}  // namespace corvant::cli
