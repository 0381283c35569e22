#include "link/link.h"

#include <string>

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

void AttachLinkIo(const LinkIo& io) { g_io = io; }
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
  static Line line(WindowPort(), RxBuffer, RxLength, g_io);
  return line;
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

ResultCode Line::Receive(std::uint32_t timeoutMs, std::uint8_t requestCode) {
  std::uint8_t* const rx = rx_;
  std::size_t& rxLength = *rxLength_;
  std::size_t position = 0;
  std::uint32_t expected = 1;
  const std::uint32_t start = TickCount();
  rxLength = 0;
  while (expected != 0) {
    std::uint8_t b = 0;
    const int r = port_->Read(&b, 1);
    if (r == kPortNothing) {
      const std::uint32_t elapsed = TickCount() - start;  // wrap-safe
      if (elapsed >= timeoutMs) return rcTimeout;
      port_->Wait(timeoutMs - elapsed);  // sleep on the port, never spin
      continue;
    }
    if (r != kPortDone) return rcReadError;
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
    rxLength = position;
    // A whole frame that answers another request of the table came late for
    // an earlier exchange: it is not this one's reply, so drop it and keep
    // waiting within the same limit.
    if (expected == 0 && IsOtherRequestCode(rx[1], requestCode)) {
      position = 0;
      expected = 1;
      rxLength = 0;
    }
  }
  AppendMemoLine(io_->receiveLog, HexLine("", rx, position));
  if (rx[1] == kNakCode) return rcNak;
  if (rx[1] == kCheckErrorCode) return rcChecksumError;
  return rcOk;
}

ResultCode Line::Send(Request request, const Frame& frame) {
  const RequestInfo& info = InfoFor(request);
  AppendMemoLine(io_->transmitLog, HexLine(info.label, frame.data(), frame.size()));
  lastRequest_ = frame;
  lastMatch_ = ReplyMatch::Matches;
  port_->Write(frame.data(), static_cast<std::uint32_t>(frame.size()));  // result not used:
  // a failed write shows as no reply
  const ResultCode r = Receive(info.replyLimitMs, frame[1]);
  const bool complete = r == rcOk || r == rcNak || r == rcChecksumError;
  if (io_->matchReplies && complete) {
    lastMatch_ = MatchReply(frame, rx_, *rxLength_);
    if (lastMatch_ != ReplyMatch::Matches) return rcReadError;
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
