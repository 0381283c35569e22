// The exchange with the module: the request builders (build, log, write,
// wait for one reply) and the receiver that assembles the reply in RxBuffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "link/frames.h"
#include "link/reply_rule.h"
#include "link/result.h"
#include "platform/ui.h"
#include "serial/util.h"

namespace corvant {

// Where the link writes its traffic log and reads the network octets from.
// Any member may be null: a null memo is not written, a null field reads "".
struct LinkIo {
  Memo* transmitLog = nullptr;  // one line per request
  Memo* receiveLog = nullptr;   // one line per complete reply
  std::array<TextField*, 20> octets{};  // IP0..IP3, Mask0.., Gate0.., mDNS0.., sDNS0..sDNS3
  // Bytes that came but were no answer of the exchange under way (a reply
  // after its limit, the tail of a cut-off one) get a line of their own
  // here, so the operator sees that stragglers came; null: receiveLog.
  Memo* discardLog = nullptr;
  // Keeps the window painted while the line is watched (KeepPainted: no
  // input, the request is built); null sleeps on the port.
  EventPump* pump = nullptr;
  // After a failed exchange the next request goes out no sooner than this
  // after it ended: an operator who sees TIMED OUT presses the same button
  // again at once, and the late reply is then still on its way.
  std::uint32_t holdAfterFailureMs = 0;
  // Leave the watch out where what the module has shown of both kinds'
  // answers tells a late answer of the failed exchange from this one's
  // anyway: a scan of silent IDs would otherwise pay for the watch per ID.
  bool watchOnlyWhereNeeded = false;
  // Say in each set-aside line why it was set aside (the tool's trace).
  bool discardReasons = false;
};
void AttachLinkIo(const LinkIo& io);
const LinkIo& CurrentLinkIo();

inline constexpr std::size_t kRxBufferSize = 260;

// One line to a chain of display sets: its port, the last reply as received
// with its length, where its traffic is logged, the last request, and the
// reply rule with what the line's module has shown. The free functions below
// act on the window's line; a tool working several lines holds one Line per
// line, each used from one thread, sharing nothing but read-only tables.
class Line {
 public:
  Line();  // its own port and reply buffer
  // Uses the given port and buffer (the window's line: its globals).
  Line(SerialPort& port, std::uint8_t* rx, std::size_t& rxLength, LinkIo& io);
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  SerialPort& Port() { return *port_; }
  LinkIo& Io() { return *io_; }
  const std::uint8_t* Rx() const { return rx_; }
  std::size_t RxLength() const { return *rxLength_; }
  const Frame& LastRequest() const { return lastRequest_; }
  const ReplyRule& Rule() const { return rule_; }
  // Another module may be on the line now (the port was opened anew by the
  // operator): what the last one showed no longer counts.
  void ForgetModule();
  // Frames or bytes were set aside during the last exchange or its watch.
  bool LastSetAside() const { return setAside_; }
  // The last answer taken could be a failed exchange's late answer.
  bool LastUncertain() const { return uncertain_; }
  // A second read on a quiet line gave the same answer: it was this
  // request's after all, and what it shows of the module counts.
  void Confirmed();

  // Receives one reply frame by the plain rule, answering no request.
  ResultCode Receive(std::uint32_t timeoutMs);
  // Logs the frame under `request`'s label, writes it, and waits for the
  // reply within its limit. After an exchange that failed, the line is
  // first watched until it has been quiet; if the program is asked to quit
  // meanwhile, nothing is written (rcReadError).
  ResultCode Send(Request request, const Frame& frame);
  // Whether Send would watch the line before writing `frame`.
  bool WatchesBefore(Request request, const Frame& frame) const;

 private:
  std::unique_ptr<SerialPort> ownPort_;
  std::array<std::uint8_t, kRxBufferSize> ownRx_{};
  std::size_t ownRxLength_ = 0;
  LinkIo ownIo_;
  SerialPort* port_;
  std::uint8_t* rx_;
  std::size_t* rxLength_;
  LinkIo* io_;
  Frame lastRequest_;
  Request lastKind_ = Request::Version;
  ReplyRule rule_;
  bool setAside_ = false;
  bool uncertain_ = false;

  ResultCode Drive();
  void Store();
  void Flush();
  bool Watch();
};

// The window's line: PortHandle, RxBuffer, RxLength and the attached LinkIo.
Line& WindowLine();

// The last reply as received, STX at index 0; never cleared, so positions a
// short reply did not reach keep an earlier reply's bytes. Large enough for
// the longest frame a length byte can announce (5 + 255 bytes).
extern std::uint8_t RxBuffer[kRxBufferSize];
// Number of bytes the last reception stored (also after a timeout).
extern std::size_t RxLength;

// Receives one reply frame: the first whole frame after a start byte, its
// code deciding the result. The check byte and the end byte are not
// examined. The request builders go further after a failed exchange
// (Line::Send).
ResultCode ReceiveResponse(std::uint32_t timeoutMs);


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
