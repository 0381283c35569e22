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
constexpr const char* kDiscardLabel = "Discarded >> ";
}  // namespace

void Line::ForgetModule() {
  rule_.Forget();
  uncertain_ = false;
}

void Line::Confirmed() {
  if (lastRequest_.empty()) return;
  rule_.Confirm(lastKind_, lastRequest_, rx_);
}

// Frames and bytes the rule set aside, a line each, before the reply's.
void Line::Flush() {
  for (const SetAside& s : rule_.TakeSetAside()) {
    setAside_ = true;
    if (s.bytes.empty()) continue;
    Memo* memo = io_->discardLog ? io_->discardLog : io_->receiveLog;
    std::string line = HexLine(kDiscardLabel, s.bytes.data(), s.bytes.size());
    if (io_->discardReasons && !s.why.empty()) line += "(" + s.why + ")";
    AppendMemoLine(memo, line);
  }
}

// The frame, whole or begun, over the front of the reply buffer: positions
// it does not reach keep what an earlier reply left there.
void Line::Store() {
  const std::size_t n = std::min(rule_.FrameLength(), kRxBufferSize);
  std::copy(rule_.Frame(), rule_.Frame() + n, rx_);
  *rxLength_ = n;
}

// Reads the port a byte at a time into the rule until it takes a frame or
// the limit passes; with nothing waiting it sleeps on the port, never spins.
ResultCode Line::Drive() {
  for (;;) {
    std::uint8_t b = 0;
    const int r = port_->Read(&b, 1);
    ReplyRule::Step step;
    if (r == kPortDone) {
      step = rule_.Byte(b, TickCount());
    } else if (r == kPortNothing) {
      step = rule_.Idle(TickCount());
      if (step == ReplyRule::Step::Wait) {
        Flush();
        port_->Wait(rule_.WaitMs());
        continue;
      }
    } else {
      rule_.Fail(TickCount());
      Store();
      Flush();
      return rcReadError;
    }
    if (step == ReplyRule::Step::Wait) continue;
    Store();
    Flush();
    if (step == ReplyRule::Step::TimedOut) return rcTimeout;
    uncertain_ = rule_.Uncertain();
    AppendMemoLine(io_->receiveLog, HexLine("", rx_, *rxLength_));
    return rule_.Result();
  }
}

ResultCode Line::Receive(std::uint32_t timeoutMs) {
  setAside_ = false;
  uncertain_ = false;
  *rxLength_ = 0;
  rule_.StartPlain(timeoutMs, TickCount());
  return Drive();
}

bool Line::WatchesBefore(Request request, const Frame& frame) const {
  return rule_.WatchBefore(request, frame, io_->watchOnlyWhereNeeded);
}

// Reads the line until the rule says it has been quiet long enough. What
// comes is set aside, with a line of its own in the log. False: the
// program is closing.
bool Line::Watch() {
  rule_.StartWatch(TickCount(), io_->holdAfterFailureMs);
  bool goOn = true;
  for (;;) {
    std::uint8_t b = 0;
    const int r = port_->Read(&b, 1);
    if (r == kPortDone) {
      rule_.WatchByte(b, TickCount());
      continue;
    }
    // A failing port: the exchange will meet the failure itself.
    if (r != kPortNothing) {
      rule_.EndWatch();
      break;
    }
    if (rule_.WatchIdle(TickCount()) == ReplyRule::Step::WatchOver) break;
    if (io_->pump) {
      // The watch belongs to the exchange: the window only repaints.
      goOn = io_->pump->KeepPainted(static_cast<int>(std::min<std::uint32_t>(rule_.WaitMs(), 20)));
      if (!goOn) {
        rule_.EndWatch();
        break;
      }
    } else {
      port_->Wait(rule_.WaitMs());
    }
  }
  Flush();
  return goOn;
}

ResultCode Line::Send(Request request, const Frame& frame) {
  const RequestInfo& info = InfoFor(request);
  setAside_ = false;
  uncertain_ = false;
  if (rule_.AwaitsAfterAnswer()) {
    // Anything still waiting would be thrown away by the write anyway.
    std::uint8_t b = 0;
    rule_.AfterAnswer(port_->Read(&b, 1) == kPortDone);
  }
  rule_.Expire(TickCount());
  // Once the program is closing, nothing more goes out.
  if (port_->IsOpen() && WatchesBefore(request, frame) && !Watch()) return rcReadError;
  AppendMemoLine(io_->transmitLog, HexLine(info.label, frame.data(), frame.size()));
  lastRequest_ = frame;
  lastKind_ = request;
  *rxLength_ = 0;
  port_->Write(frame.data(), static_cast<std::uint32_t>(frame.size()));  // result not used:
  // a failed write shows as no reply
  rule_.Start(request, frame, info.replyLimitMs, TickCount());
  return Drive();
}

ResultCode ReceiveResponse(std::uint32_t timeoutMs) { return WindowLine().Receive(timeoutMs); }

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
