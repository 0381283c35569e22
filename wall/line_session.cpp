#include "wall/line_session.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <thread>

#include "commands/operations.h"
#include "platform/os.h"
#include "serial/util.h"
#include "platform/tick.h"
#include "wall/outcome.h"
#include "wall/text.h"

namespace corvant::wall {

namespace {

// What a second stop must still be able to say and record: a slot per
// line at work, with the set and part in flight and the exchanges it has
// made so far. The stop's work runs outside the signal handler, so a lock
// guards the slots; each holder keeps it only to copy a few lines.
constexpr int kEmergencySlots = 64;
struct InFlight {
  std::string text;  // "COM3 ID 2, get-ip"; empty: nothing in flight
  std::string port;
  std::uint8_t id = 0;
  Command command = Command::CheckVersion;
  std::vector<Exchange> exchanges;
};
InFlight g_inFlight[kEmergencySlots];
std::atomic<int> g_nextSlot{0};
std::atomic<SessionLog*> g_runLog{nullptr};
std::atomic<bool> g_emergency{false};

std::mutex g_inFlightMutex;  // lines at work in parallel say in turn

void SetInFlight(int slot, InFlight what) {
  const std::lock_guard<std::mutex> lock(g_inFlightMutex);
  g_inFlight[slot] = std::move(what);
}

void NoteExchanges(int slot, const std::vector<Exchange>& exchanges) {
  const std::lock_guard<std::mutex> lock(g_inFlightMutex);
  g_inFlight[slot].exchanges = exchanges;
}

void WriteAll(const char* text) { WriteToStderrNow(text); }


std::int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string ClockText(
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  const std::tm local = LocalTime(secs);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(ms));
  return text;
}


// The head of a trace's receive line: when, and how long after the request.
std::string ReceiveHead(double latencyMs) {
  char head[64];
  std::snprintf(head, sizeof head, "%s rx %6.1f ms ", ClockText().c_str(), latencyMs);
  return head;
}

}  // namespace

namespace {

// The second stop's work, on a thread of its own: every line handed back
// first (quick, and what matters most to the next program on it), then what
// was in flight said and recorded, then the end. Nothing waits for a reply.
void EmergencyWork() {
  g_emergency = true;
  std::vector<InFlight> flights;
  {
    const std::lock_guard<std::mutex> lock(g_inFlightMutex);
    for (const InFlight& f : g_inFlight)
      if (!f.text.empty()) flights.push_back(f);
  }
  HandBackLocalLines();
  WriteAll("\ncorvant: stopped at once");
  for (std::size_t i = 0; i < flights.size(); ++i) {
    WriteAll(i == 0 ? " during " : "; ");
    WriteAll(flights[i].text.c_str());
  }
  if (!flights.empty()) WriteAll(": a set in flight may be partly written");
  WriteAll("; no summary.\n");
  if (SessionLog* log = g_runLog.exchange(nullptr)) {
    for (InFlight& f : flights) {
      if (f.exchanges.empty()) continue;
      Step step;
      step.command = f.command;
      step.id = f.id;
      step.interrupted = true;
      step.exchanges = std::move(f.exchanges);
      Exchange& last = step.exchanges.back();
      if (last.rx.empty())
        last.latencyMs = std::chrono::duration<double, std::milli>(
                             std::chrono::system_clock::now() - last.sentAt)
                             .count();
      log->Exchanges(f.port, step);
    }
    log->End(kExitInterrupted, ExitName(kExitInterrupted));
  }
  std::_Exit(kExitInterrupted);
}

}  // namespace

void PrepareEmergencyExit() { PrepareOutsideHandler(&EmergencyWork); }
void EmergencyExit() { RunOutsideHandler(); }
void SetEmergencyLog(SessionLog* log) {
  if (log || g_runLog.exchange(nullptr) || !g_emergency) {
    g_runLog = log;
    return;
  }
  // The second stop took the log and is writing to it: it ends the process.
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// ---------------------------------------------------------------- the host

// A memo that hands each appended line on at once and keeps nothing, so
// the 1024-line cap never empties it behind our back.
class Session::Sink final : public Memo {
 public:
  explicit Sink(std::function<void(const std::string&)> onLine) : onLine_(std::move(onLine)) {}
  std::string Text() const override { return {}; }
  void SetText(std::string_view text) override {
    if (text.empty()) return;
    std::string line(text);
    if (line.back() == '\n') line.pop_back();
    onLine_(line);
  }

 private:
  std::function<void(const std::string&)> onLine_;
};

class Session::AskingBoxes final : public MessageBoxes {
 public:
  explicit AskingBoxes(Session& s) : s_(s) {}
  BoxAnswer Show(std::string_view text, BoxKind, BoxButtons buttons) override {
    if (buttons == BoxButtons::Yes) {
      // A failure dialog: kept with the step; the command decides where it shows.
      if (s_.current_) s_.current_->dialog = std::string(text);
      return BoxAnswer::Yes;
    }
    return s_.Confirm(text) ? BoxAnswer::Yes : BoxAnswer::No;
  }

 private:
  Session& s_;
};

class Session::SleepPump final : public EventPump {
 public:
  bool ProcessEvents(int maxWaitMs) override {
    if (StopRequested()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::clamp(maxWaitMs, 0, 50)));
    return !StopRequested();
  }
};

Session::Session(SessionIo io, const PortBinding& port, SessionOptions options)
    : io_(std::move(io)),
      port_(port),
      options_(options),
      boxes_(std::make_unique<AskingBoxes>(*this)),
      sleepPump_(std::make_unique<SleepPump>()),
      txSink_(std::make_unique<Sink>([this](const std::string& l) { OnTransmit(l); })),
      rxSink_(std::make_unique<Sink>([this](const std::string& l) { OnReceive(l); })),
      discardSink_(std::make_unique<Sink>([this](const std::string& l) { OnDiscard(l); })),
      memoSink_(std::make_unique<Sink>([this](const std::string& l) {
        if (current_) current_->memo.push_back(l);
      })) {
  LinkIo& link = line_.Io();
  link.watchOnlyWhereNeeded = true;  // a scan of silent IDs pays for no watch it needs not
  link.transmitLog = txSink_.get();
  link.receiveLog = rxSink_.get();
  link.discardLog = discardSink_.get();
  link.discardReasons = true;
  view_.resultMemo = memoSink_.get();  // values are decoded from the reply, not from fields
  slot_ = g_nextSlot.fetch_add(1) % kEmergencySlots;
}

Session::~Session() {
  SetInFlight(slot_, {});
  line_.Port().Close();
}

namespace {
const CommSettings k8N1 =
    SettingsFromCodes(kBaudCode115200, kDataBitsCode8, kStopBitsCodeOne, kParityCodeNone);
}  // namespace

bool Session::Open() {
  // Opened for the run: the first command does not close and open it again
  // (on a network port that is a second connection, and a close that waits
  // for the server).
  if (line_.Port().Open(port_.OpenName(), k8N1)) {
    reopen_ = false;
    return true;
  }
  openFailure_ = line_.Port().LastFailure();
  line_.Port().Close();
  return false;
}

bool Session::BeginCommand() {
  // A run of many commands (scan, apply) keeps the port it opened; it is
  // reopened, as the window does for every command, only once an exchange
  // saw the line fail, so a line that dropped is picked up again.
  if (!reopen_ && line_.Port().IsOpen()) return true;
  const bool ok = line_.Port().Open(port_.OpenName(), k8N1);
  reopen_ = !ok;
  if (!ok && current_) {
    // An open given up for a stop is the stop, on every transport: nothing
    // was sent, and the port was not lost.
    if (StopRequested())
      current_->interrupted = true;
    else
      current_->portFailed = true;
    current_->portFailure = line_.Port().LastFailure();
  }
  return ok;
}

void Session::ShowStatus(std::string_view text) {
  if (current_) current_->status = std::string(text);
}

MessageBoxes& Session::Boxes() { return *boxes_; }
EventPump& Session::Pump() { return io_.pump ? *io_.pump : *sleepPump_; }

bool Session::Confirm(std::string_view what) {
  if (options_.assumeYes) return true;
  noOneToAsk_ = false;
  const std::optional<bool> answer = io_.ask ? io_.ask(confirmContext_, what) : std::nullopt;
  if (!answer) noOneToAsk_ = true;
  return answer.value_or(false);
}

void Session::Trace(const std::string& line) {
  if (io_.trace) io_.trace(line);
}

void Session::OnTransmit(const std::string& line) {
  if (!current_) return;
  const auto now = std::chrono::system_clock::now();
  current_->exchanges.push_back({ClockText(now), line, "", std::move(pendingDiscards_), 0, now});
  pendingDiscards_.clear();
  sentAtUs_ = NowUs();
  exchangeOpen_ = true;
  NoteExchanges(slot_, current_->exchanges);
  Trace(current_->exchanges.back().clock + " tx           " + line);
}

void Session::OnReceive(const std::string& line) {
  if (!current_ || !exchangeOpen_) return;
  Exchange& x = current_->exchanges.back();
  x.rx = line;
  answered_ = true;
  x.latencyMs = static_cast<double>(NowUs() - sentAtUs_) / 1000.0;
  exchangeOpen_ = false;
  NoteExchanges(slot_, current_->exchanges);
  Trace(ReceiveHead(x.latencyMs) + line);
}

// Bytes the line set aside: before the request (the watch) they wait for
// its exchange record; after it they join the exchange under way.
void Session::OnDiscard(const std::string& line) {
  if (!current_) return;
  if (exchangeOpen_)
    current_->exchanges.back().discarded.push_back(line);
  else
    pendingDiscards_.push_back(line);
  Trace(ClockText() + " set aside   " + line);
}

// A read whose answer could be a failed exchange's late one decides
// nothing until a read on a quiet line (the line is watched first, since the
// first answer left it in doubt) gives the same answer. Three reads at most:
// without two alike in a row, the read fails.
ResultCode Session::ReadSettled(const std::function<ResultCode()>& read) {
  ResultCode r = read();
  for (int again = 0; r == rcOk && line_.LastUncertain(); ++again) {
    if (again == 2) return rcReadError;
    const std::vector<std::uint8_t> before(line_.Rx(), line_.Rx() + line_.RxLength());
    Trace(ClockText() +
          " uncertain   the answer could be a failed request's: read again on a quiet line");
    CloseExchange();
    r = read();
    if (r == rcOk &&
        std::equal(before.begin(), before.end(), line_.Rx(), line_.Rx() + line_.RxLength())) {
      line_.Confirmed();
      return r;
    }
  }
  return r;
}

void Session::CloseExchange() {
  if (!current_ || !exchangeOpen_) return;
  Exchange& x = current_->exchanges.back();
  x.latencyMs = static_cast<double>(NowUs() - sentAtUs_) / 1000.0;
  exchangeOpen_ = false;
  Trace(ReceiveHead(x.latencyMs) + "(no complete reply: " +
        ResultName(current_->result.value_or(rcReadError)) + ")");
}

// A raw network port's server may refuse the line only after the open took
// the connection (its "Port already in use" and close behind the first
// request): that is a port error with the server's words, not a read error,
// and, while no set has answered on the line, a port that did not open.
void Session::NoteRefusal(Step& step) {
  if (!step.portFailed) {
    const std::string words = line_.Port().ServerRefusal(0);
    if (words.empty()) return;
    step.portFailed = true;
    step.portFailure = {OpenFailure::ServerRefused, 0, port_.Device(), words};
    reopen_ = true;
  }
  if (step.portFailure.kind != OpenFailure::ServerRefused || answered_ || !options_.refusal ||
      options_.refusal->kind != OpenFailure::None)
    return;
  *options_.refusal = step.portFailure;
}

Step Session::Run(Command command, const Target& t) {
  Step step;
  step.command = command;
  step.id = t.id;
  if (StopRequested()) {
    step.interrupted = true;
    return step;
  }
  SetInFlight(slot_, {port_.Name() + " ID " + std::to_string(t.id) + ", " + CommandName(command),
                     port_.Name(), t.id, command, {}});
  if (options_.onRequest)
    options_.onRequest(std::string(CommandName(command)) +
                       (command == Command::SetAdjust || command == Command::GetAdjust
                            ? " board " + std::to_string(t.board)
                            : ""));
  current_ = &step;
  Addressing a;
  a.id = t.id;
  a.board = t.board;
  a.level = t.level;
  a.octets = t.octets;
  const auto operation = OperationOn(line_, view_, command, a);
  const bool read = command == Command::CheckVersion || command == Command::GetIp ||
                    command == Command::GetMac || command == Command::GetAdjust;
  step.result = RunCommand(*this, command, [&] {
    const ResultCode r = read ? ReadSettled(operation) : operation();
    step.result = r;
    if (r == rcReadError) reopen_ = true;
    CloseExchange();
    std::copy(line_.Rx(), line_.Rx() + kRxBufferSize, step.reply.begin());
    return r;
  });
  current_ = nullptr;
  if (!step.Ok() && !step.interrupted) NoteRefusal(step);
  pendingDiscards_.clear();
  SetInFlight(slot_, {});
  if (options_.log) options_.log->Exchanges(port_.Name(), step);
  for (const StepWatcher& watch : watchers_) watch(step, t);
  return step;
}

}  // namespace corvant::wall
