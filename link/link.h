// The exchange with the module: the request builders (build, log, write,
// wait for one reply) and the receiver that assembles the reply in RxBuffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "link/frames.h"
#include "link/result.h"
#include "platform/ui.h"

namespace corvant {

// Where the link writes its traffic log and reads the network octets from.
// Any member may be null: a null memo is not written, a null field reads "".
struct LinkIo {
  Memo* transmitLog = nullptr;  // one line per request
  Memo* receiveLog = nullptr;   // one line per complete reply
  std::array<TextField*, 20> octets{};  // IP0..IP3, Mask0.., Gate0.., mDNS0.., sDNS0..sDNS3
  // A complete reply must repeat the request's code (NAK and check error
  // aside) and address byte, or the exchange ends in rcReadError with
  // LastReplyMatch() saying why. The window leaves this off; the
  // command-line tool, whose output is a record, turns it on.
  bool matchReplies = false;
};
void AttachLinkIo(const LinkIo& io);
const LinkIo& CurrentLinkIo();

// The last reply as received, STX at index 0; never cleared, so positions a
// short reply did not reach keep an earlier reply's bytes. Large enough for
// the longest frame a length byte can announce (5 + 255 bytes).
inline constexpr std::size_t kRxBufferSize = 260;
extern std::uint8_t RxBuffer[kRxBufferSize];
// Number of bytes the last reception stored (also after a timeout).
extern std::size_t RxLength;

// Receives one reply frame. `requestCode` is the code of the request just
// sent (0: none); a frame carrying another request's code is skipped. The
// check byte and the end byte are not examined, and the reply's code is
// not otherwise matched to the request: the module is trusted on those, as
// the window always has; callers that want more use MatchReply.
ResultCode ReceiveResponse(std::uint32_t timeoutMs, std::uint8_t requestCode = 0);

// The last request frame SendFrame wrote, and how its reply matched it
// (Matches unless matchReplies refused the reply).
const Frame& LastRequest();
ReplyMatch LastReplyMatch();

// Writes a built frame (logging it first under `request`'s label) and waits
// for the reply within its limit.
ResultCode SendFrame(Request request, const Frame& frame);

ResultCode SendPowerRequest(std::uint8_t code);  // 0x40 on, 0x41 off
ResultCode SendVersionRequest();
ResultCode SendNetworkRequest(bool set);
ResultCode SendNetworkDefaultRequest();
ResultCode SendMacRequest();
ResultCode SendAdjustSetRequest();
ResultCode SendAdjustGetRequest();
ResultCode SendFactoryModeRequest();

// The twenty octet fields as the network-set request carries them.
NetworkOctets ReadNetworkOctets();

}  // namespace corvant
