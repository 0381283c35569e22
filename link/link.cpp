#include "link/link.h"

#include <algorithm>
#include <string>
#include <vector>

#include "input/octet.h"
#include "input/selection.h"
#include "link/traffic_log.h"
#include "platform/tick.h"
#include "serial/util.h"

namespace corvant {

std::uint8_t RxBuffer[kRxBufferSize] = {};
std::size_t RxLength = 0;

namespace {
LinkIo g_io;
}

// A window (or a test's view) attached anew starts with no knowledge of the
// module at the end of the line.
void AttachLinkIo(const LinkIo& io) {
  g_io = io;
  WindowLine().ForgetModule();
}
const LinkIo& CurrentLinkIo() { return g_io; }

Line::Line()
    : ownPort_(std::make_unique<SerialPort>()),
      port_(ownPort_.get()),
      rx_(ownRx_.data()),
      rxLength_(&ownRxLength_),
      io_(&ownIo_) {}

Line::Line(SerialPort& port, std::uint8_t* rx, std::size_t& rxLength, LinkIo& io)
    : port_(&port), rx_(rx), rxLength_(&rxLength), io_(&io) {}

Line& WindowLine() {
  // Alive for the whole run, like RxBuffer: a view let go during static
  // destruction still reaches it.
  static Line* const line = new Line(WindowPort(), RxBuffer, RxLength, g_io);
  return *line;
}

const char* ResultName(ResultCode code) {
  switch (code) {
    case rcOk: return "rcOk";
    case rcReadError: return "rcReadError";
    case rcTimeout: return "rcTimeout";
    case rcNak: return "rcNak";
    case rcChecksumError: return "rcChecksumError";
    default: return "unknown";
  }
}

namespace {
// The line counts as quiet once no byte has come for this long: a reply's
// bytes follow each other far closer at 115200 baud, even through a USB
// adapter's latency timer.
constexpr std::uint32_t kQuietMs = 200;
// The longest the line is watched before a request, unless the hold after
// a failure asks for longer.
constexpr std::uint32_t kWatchLimitMs = 1000;
constexpr const char* kDiscardLabel = "Discarded >> ";
}  // namespace

void Line::ForgetModule() {
  proofs_.Forget();
  watchNext_ = false;
}

void Line::Discard(const std::uint8_t* bytes, std::size_t count) {
  setAside_ = true;
  if (count == 0) return;
  Memo* memo = io_->discardLog ? io_->discardLog : io_->receiveLog;
  AppendMemoLine(memo, HexLine(kDiscardLabel, bytes, count));
}

ResultCode Line::Receive(std::uint32_t timeoutMs, std::uint8_t requestCode) {
  return Take(nullptr, timeoutMs, requestCode);
}

ResultCode Line::ReceiveFor(std::uint32_t timeoutMs, const Frame& request) {
  return Take(&request, timeoutMs, request.size() > 1 ? request[1] : 0);
}

// Reads frames by their length byte. A complete frame is this exchange's
// answer unless it is provably another's: it carries another request's code
// of the table, or the failed request's address and code, or it fails a
// check this line's module has shown it keeps. A frame that fails a check
// the module has not yet shown either way is held back until the limit:
// should a frame that passes every check follow within it, the first was a
// straggler and the second is the answer; otherwise the first is taken, as
// any complete frame always was (or a later one that breaks the same
// checks, see below). A module that breaks a check so costs one full limit,
// once per line: after that reply the check is off. A frame whose check
// byte or end byte is off may be a false start (an STX inside the tail of a
// cut-off reply), so its bytes after that STX are read again.
ResultCode Line::Take(const Frame* request, std::uint32_t timeoutMs, std::uint8_t requestCode) {
  std::uint8_t* const rx = rx_;
  std::size_t& rxLength = *rxLength_;
  std::size_t position = 0;
  std::uint32_t expected = 1;
  const std::uint32_t start = TickCount();
  std::vector<std::uint8_t> again;  // bytes to read again after a false start
  std::size_t againAt = 0;
  std::vector<std::uint8_t> held;   // a frame held back, see above
  ReplyVerdict heldVerdict;
  bool tookHeld = false;
  rxLength = 0;
  const auto restart = [&](bool rescan) {
    if (rescan && position > 1) {
      std::vector<std::uint8_t> rest(rx + 1, rx + std::min(position, kRxBufferSize));
      rest.insert(rest.end(), again.begin() + static_cast<std::ptrdiff_t>(againAt), again.end());
      again = std::move(rest);
      againAt = 0;
    }
    position = 0;
    expected = 1;
    rxLength = 0;
  };
  for (;;) {
    std::uint8_t b = 0;
    if (againAt < again.size()) {
      b = again[againAt++];
    } else {
      const int r = port_->Read(&b, 1);
      if (r == kPortNothing) {
        const std::uint32_t now = TickCount();
        const std::uint32_t elapsed = now - start;  // wrap-safe
        if (!held.empty() && elapsed >= timeoutMs) {
          if (position > 0) Discard(rx, std::min(position, kRxBufferSize));
          std::copy(held.begin(), held.end(), rx);
          position = held.size();
          tookHeld = true;
          break;
        }
        if (elapsed >= timeoutMs) return rcTimeout;
        port_->Wait(timeoutMs - elapsed);  // sleep on the port, never spin
        continue;
      }
      if (r != kPortDone) return rcReadError;
    }
    if (position == 0) {
      if (b != kStx) continue;  // whatever precedes the start byte is skipped
      rx[0] = b;
      position = 1;
    } else if (position == 1) {
      rx[1] = b;
      position = 2;
    } else if (position == 2) {
      rx[2] = b;
      position = 3;
      expected = static_cast<std::uint32_t>(b) + 2;
    } else {
      if (position < kRxBufferSize) rx[position] = b;
      ++position;
      --expected;
    }
    rxLength = std::min(position, kRxBufferSize);
    if (expected != 0) continue;
    // A whole frame that answers another request of the table came late for
    // an earlier exchange: it is not this one's reply, so drop it and keep
    // waiting within the same limit.
    if (IsOtherRequestCode(rx[1], requestCode)) {
      Discard(rx, rxLength);
      restart(false);
      continue;
    }
    if (!request) break;
    if (AnswersFailedRequest(rx, *request)) {
      Discard(rx, rxLength);
      restart(false);
      continue;
    }
    const ReplyVerdict v = JudgeReply(*request, rx, position);
    if (proofs_.Accepts(v)) break;
    const bool likeHeld = v.judged == heldVerdict.judged && v.holds == heldVerdict.holds;
    if (!proofs_.Refuses(v) && (held.empty() || likeHeld)) {
      // A later frame that breaks the same checks came closer to this
      // request: with a module that does not echo, the earlier one was the
      // straggler.
      if (!held.empty()) Discard(held.data(), held.size());
      held.assign(rx, rx + rxLength);
      heldVerdict = v;
    } else {
      Discard(rx, rxLength);
    }
    restart(!v.WellFormed());
  }
  if (!held.empty() && !tookHeld) Discard(held.data(), held.size());
  rxLength = std::min(position, kRxBufferSize);
  AppendMemoLine(io_->receiveLog, HexLine("", rx, rxLength));
  if (rx[1] == kNakCode) return rcNak;
  if (rx[1] == kCheckErrorCode) return rcChecksumError;
  return rcOk;
}

// A frame that carries the failed request's address byte, with its code
// (or a NAK or check error), where this request's address differs, is that
// request's answer come late — unless the module has shown that its
// address byte says nothing about the request.
bool Line::AnswersFailedRequest(const std::uint8_t* frame, const Frame& request) const {
  if (!watchNext_ || failedRequest_.size() < 4 || request.size() < 4 || frame[2] == 0)
    return false;
  if (proofs_.State(ReplyCheck::AddressEcho) == Proof::Broken) return false;
  const bool refusal = frame[1] == kNakCode || frame[1] == kCheckErrorCode;
  return frame[3] == failedRequest_[3] && frame[3] != request[3] &&
         (frame[1] == failedRequest_[1] || refusal);
}

bool Line::WatchesBefore(const Frame& frame) const {
  if (!watchNext_) return false;
  if (!io_->watchOnlyWhereNeeded) return true;
  // The same code to the same address would be answered alike: only time
  // tells a late reply from this one's.
  const bool alike = failedRequest_.size() > 3 && frame.size() > 3 &&
                     failedRequest_[1] == frame[1] && failedRequest_[3] == frame[3];
  const bool echoes =
      proofs_.InForce(ReplyCheck::CodeEcho) && proofs_.InForce(ReplyCheck::AddressEcho);
  // A module shown not to echo sends a late answer any request could own.
  const bool mayEcho = proofs_.State(ReplyCheck::CodeEcho) != Proof::Broken &&
                       proofs_.State(ReplyCheck::AddressEcho) != Proof::Broken;
  return alike || !(echoes || (failedQuietly_ && mayEcho));
}

// Reads the line until it has been quiet for a while (from the start of the
// watch or the last byte that came, whichever is later), at most a second
// unless the hold after the failure asks for longer. What comes is
// discarded, with a line of its own in the log. False: the program is
// closing.
bool Line::Watch() {
  const std::uint32_t start = TickCount();
  const std::uint32_t holdLeft =
      io_->holdAfterFailureMs > start - failedAt_ ? io_->holdAfterFailureMs - (start - failedAt_) : 0;
  const std::uint32_t limit = std::max(kWatchLimitMs, holdLeft);
  std::uint32_t lastByte = start;
  std::vector<std::uint8_t> came;
  bool goOn = true;
  for (;;) {
    std::uint8_t b = 0;
    const int r = port_->Read(&b, 1);
    const std::uint32_t now = TickCount();
    if (r == kPortDone) {
      lastByte = now;
      if (came.size() < kRxBufferSize) came.push_back(b);
      continue;
    }
    if (r != kPortNothing) break;  // the exchange will meet the failure itself
    const std::uint32_t watched = now - start;
    const std::uint32_t quiet = now - lastByte;
    if ((quiet >= kQuietMs && watched >= holdLeft) || watched >= limit) break;
    const std::uint32_t wait =
        std::min(limit - watched, std::max(kQuietMs - std::min(quiet, kQuietMs),
                                           holdLeft > watched ? holdLeft - watched : 0));
    if (io_->pump) {
      // The watch belongs to the exchange: the window only repaints.
      goOn = io_->pump->KeepPainted(static_cast<int>(std::min<std::uint32_t>(wait, 20)));
      if (!goOn) break;
    } else {
      port_->Wait(wait);
    }
  }
  if (!came.empty()) Discard(came.data(), came.size());
  return goOn;
}

ResultCode Line::Send(Request request, const Frame& frame) {
  const RequestInfo& info = InfoFor(request);
  setAside_ = false;
  // Once the program is closing, nothing more goes out.
  if (WatchesBefore(frame) && port_->IsOpen() && !Watch()) return rcReadError;
  AppendMemoLine(io_->transmitLog, HexLine(info.label, frame.data(), frame.size()));
  lastRequest_ = frame;
  port_->Write(frame.data(), static_cast<std::uint32_t>(frame.size()));  // result not used:
  // a failed write shows as no reply
  const ResultCode r = ReceiveFor(info.replyLimitMs, frame);
  const bool complete = r == rcOk || r == rcNak || r == rcChecksumError;
  if (complete) proofs_.Learn(JudgeReply(frame, rx_, *rxLength_));
  // Whatever did not end in its own frame may still be answered late.
  watchNext_ = !complete || setAside_;
  if (watchNext_) {
    failedRequest_ = frame;
    failedAt_ = TickCount();
    failedQuietly_ = r == rcTimeout && *rxLength_ == 0 && !setAside_;
  }
  return r;
}

ResultCode ReceiveResponse(std::uint32_t timeoutMs, std::uint8_t requestCode) {
  return WindowLine().Receive(timeoutMs, requestCode);
}

ResultCode SendFrame(Request request, const Frame& frame) {
  return WindowLine().Send(request, frame);
}

NetworkOctets ReadNetworkOctets() {
  NetworkOctets octets{};
  for (std::size_t i = 0; i < octets.size(); ++i) {
    const TextField* field = g_io.octets[i];
    octets[i] = static_cast<std::uint8_t>(OctetFromText(field ? field->Text() : std::string()));
  }
  return octets;
}

ResultCode SendPowerRequest(std::uint8_t code) {
  return SendFrame(code == kCmdPowerOff ? Request::PowerOff : Request::PowerOn,
                   BuildPowerRequest(code, GlobalId));
}
ResultCode SendVersionRequest() {
  return SendFrame(Request::Version, BuildVersionRequest(GlobalId));
}
ResultCode SendNetworkRequest(bool set) {
  if (!set) return SendFrame(Request::NetworkGet, BuildNetworkGetRequest(GlobalId));
  return SendFrame(Request::NetworkSet, BuildNetworkSetRequest(GlobalId, ReadNetworkOctets()));
}
ResultCode SendNetworkDefaultRequest() {
  return SendFrame(Request::NetworkDefault, BuildNetworkDefaultRequest(GlobalId));
}
ResultCode SendMacRequest() { return SendFrame(Request::Mac, BuildMacRequest(GlobalId)); }
ResultCode SendAdjustSetRequest() {
  return SendFrame(Request::AdjustSet, BuildAdjustSetRequest(GlobalId, LocalId, EqLevel, DeLevel));
}
ResultCode SendAdjustGetRequest() {
  return SendFrame(Request::AdjustGet, BuildAdjustGetRequest(GlobalId, LocalId));
}
ResultCode SendFactoryModeRequest() {
  return SendFrame(Request::FactoryMode, BuildFactoryModeRequest(GlobalId));
}

}  // namespace corvant
