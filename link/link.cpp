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
Frame g_lastRequest;
ReplyMatch g_lastMatch = ReplyMatch::Matches;
}

void AttachLinkIo(const LinkIo& io) { g_io = io; }
const LinkIo& CurrentLinkIo() { return g_io; }
const Frame& LastRequest() { return g_lastRequest; }
ReplyMatch LastReplyMatch() { return g_lastMatch; }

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

ResultCode ReceiveResponse(std::uint32_t timeoutMs, std::uint8_t requestCode) {
  std::size_t position = 0;
  std::uint32_t expected = 1;
  const std::uint32_t start = TickCount();
  RxLength = 0;
  while (expected != 0) {
    std::uint8_t b = 0;
    const int r = ReadComPort(&b, 1);
    if (r == 0) {
      const std::uint32_t elapsed = TickCount() - start;  // wrap-safe
      if (elapsed >= timeoutMs) return rcTimeout;
      WaitComPort(timeoutMs - elapsed);  // sleep on the port, never spin
      continue;
    }
    if (r != 1) return rcReadError;
    if (position == 0) {
      if (b != kStx) continue;  // whatever precedes the start byte is skipped
      RxBuffer[0] = b;
      position = 1;
    } else if (position == 1) {
      RxBuffer[1] = b;
      position = 2;
    } else if (position == 2) {
      RxBuffer[2] = b;
      position = 3;
      expected = static_cast<std::uint32_t>(b) + 2;
    } else {
      if (position < kRxBufferSize) RxBuffer[position] = b;
      ++position;
      --expected;
    }
    RxLength = position;
    // A whole frame that answers another request of the table came late for
    // an earlier exchange: it is not this one's reply, so drop it and keep
    // waiting within the same limit.
    if (expected == 0 && IsOtherRequestCode(RxBuffer[1], requestCode)) {
      position = 0;
      expected = 1;
    }
  }
  AppendMemoLine(g_io.receiveLog, HexLine("", RxBuffer, position));
  if (RxBuffer[1] == kNakCode) return rcNak;
  if (RxBuffer[1] == kCheckErrorCode) return rcChecksumError;
  return rcOk;
}

ResultCode SendFrame(Request request, const Frame& frame) {
  const RequestInfo& info = InfoFor(request);
  AppendMemoLine(g_io.transmitLog, HexLine(info.label, frame.data(), frame.size()));
  g_lastRequest = frame;
  g_lastMatch = ReplyMatch::Matches;
  WriteComPort(frame.data(), static_cast<std::uint32_t>(frame.size()));  // result not used:
  // a failed write shows as no reply
  const ResultCode r = ReceiveResponse(info.replyLimitMs, frame[1]);
  const bool complete = r == rcOk || r == rcNak || r == rcChecksumError;
  if (g_io.matchReplies && complete) {
    g_lastMatch = MatchReply(frame, RxBuffer, RxLength);
    if (g_lastMatch != ReplyMatch::Matches) return rcReadError;
  }
  return r;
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
