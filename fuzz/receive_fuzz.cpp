// The receiver fed any byte stream: STX floods, oversize length bytes,
// frames cut short, bytes spread out in time, a line error or a dead line.
//
// Input: two header bytes, then the stream.
//   h0 bits 0-2: bytes per arrival (1, 2, 4 ... 128)
//   h0 bits 3-5: ms between arrivals (0, 1, 10, 50, 100, 250, 499, 1000)
//   h0 bit 6:    the line dies after the last byte (else it goes quiet)
//   h0 bit 7:    a 1000 ms limit (else 500 ms)
//   h1:          index of a byte that comes with a framing error; 255 none
// The receiver is called again and again until the stream is used up; every
// call must end as the frame rule says. Then the same input draws a module
// and a run of exchanges for the request builders' reply rule, held to a
// model of the plain rule (see support/reply_model.h).
#include <algorithm>
#include <cstring>
#include <string>

#include "fuzz/playback_line.h"
#include "link/link.h"
#include "link/traffic_log.h"
#include "platform/tick.h"
#include "serial/util.h"
#include "support/reply_model.h"

using namespace corvant;
using corvant::fuzz::FrameIn;

namespace {
const std::uint32_t kGaps[] = {0, 1, 10, 50, 100, 250, 499, 1000};

// Frames another request's code marks as late are set aside with a line of
// their own; nothing else may stand in the log.
bool OnlyDiscardLines(const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    if (text.compare(at, 13, "Discarded >> ") != 0) return false;
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) return false;
    at = end + 1;
  }
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static fuzz::PlaybackLine line;
  static PlainMemo log;
  static const LinkIo attachedIo = [] {
    LinkIo io;
    io.receiveLog = &log;
    return io;
  }();
  AttachLinkIo(attachedIo);

  const std::uint8_t h0 = data[0], h1 = data[1];
  const std::size_t chunk = std::size_t{1} << (h0 & 7);
  const std::uint32_t gap = kGaps[(h0 >> 3) & 7];
  const bool failsAtEnd = (h0 & 0x40) != 0;
  const std::uint32_t limit = (h0 & 0x80) ? 1000 : 500;
  std::vector<std::uint8_t> stream(data + 2, data + size);
  std::vector<std::uint32_t> arrival(stream.size());
  for (std::size_t i = 0; i < stream.size(); ++i)
    arrival[i] = static_cast<std::uint32_t>(i / chunk) * gap;
  line.Load(stream, arrival, h1 == 255 ? std::nullopt : std::optional<std::size_t>(h1),
            failsAtEnd);
  std::memset(RxBuffer, 0, sizeof RxBuffer);
  PortHandle = kPortNeverOpened;
  FUZZ_CHECK(OpenComPort8N1(1), "the playback line opens");

  for (int call = 0; call < 4096; ++call) {
    const std::uint32_t start = line.now;
    const std::size_t from = line.consumed;
    const int failuresBefore = line.failuresReported;
    log.SetText("");
    const ResultCode rc = ReceiveResponse(limit);
    const std::size_t to = line.consumed;
    const bool failed = line.failuresReported > failuresBefore;

    FUZZ_CHECK(RxLength <= kRxBufferSize, "RxLength stays within RxBuffer");
    FUZZ_CHECK(to >= from, "bytes are read once, in order");
    switch (rc) {
      case rcOk:
      case rcNak:
      case rcChecksumError: {
        const auto span = FrameIn(stream, from, to);
        FUZZ_CHECK(!failed, "a reported line failure is never a complete reply");
        FUZZ_CHECK(span.end && *span.end == to, "a reply ends exactly where its length says");
        const std::size_t n = to - *span.start;
        FUZZ_CHECK(RxLength == n && std::memcmp(RxBuffer, &stream[*span.start], n) == 0,
                   "RxBuffer holds the reply from its STX on");
        FUZZ_CHECK(arrival[to - 1] <= start + limit, "a reply counts only within its limit");
        const ResultCode want = RxBuffer[1] == kNakCode          ? rcNak
                                : RxBuffer[1] == kCheckErrorCode ? rcChecksumError
                                                                 : rcOk;
        FUZZ_CHECK(rc == want, "the result follows the reply code");
        const std::string reply = HexLine("", RxBuffer, n) + "\n";
        const std::string text = log.Text();
        FUZZ_CHECK(text.size() >= reply.size() &&
                       text.compare(text.size() - reply.size(), reply.size(), reply) == 0,
                   "the receive line with the reply's bytes comes last");
        FUZZ_CHECK(OnlyDiscardLines(text.substr(0, text.size() - reply.size())),
                   "before it, only frames set aside, a line each");
        break;
      }
      case rcTimeout: {
        FUZZ_CHECK(!failed, "a reported line failure is a read error, not a time-out");
        FUZZ_CHECK(line.now - start == limit, "the time-out comes at the limit, not before");
        FUZZ_CHECK(to == line.ArrivedBy(line.now), "everything that arrived was read");
        const auto span = FrameIn(stream, from, to);
        FUZZ_CHECK(!span.end, "no complete reply was given up on");
        const std::size_t partial = span.start ? to - *span.start : 0;
        FUZZ_CHECK(RxLength == partial &&
                       (partial == 0 || std::memcmp(RxBuffer, &stream[*span.start], partial) == 0),
                   "a partial reply stands at the front of RxBuffer");
        FUZZ_CHECK(OnlyDiscardLines(log.Text()), "no receive line without a reply");
        break;
      }
      case rcReadError:
        FUZZ_CHECK(failed, "a read error only when the line reported one");
        FUZZ_CHECK(OnlyDiscardLines(log.Text()), "no receive line without a reply");
        break;
      default:
        FUZZ_CHECK(false, "one of the five result codes");
    }
    const bool usedUp = to == stream.size();
    if (usedUp && (rc == rcTimeout || (failsAtEnd && rc == rcReadError))) break;
  }
  CloseComPort();
  AttachLinkIo({});
  {
    test::Draw draw(data, size);
    test::DifferentialTally tally;
    test::RunDifferential(draw, 24, "fuzz input", tally);
    if (!tally.mismatches.empty()) std::fprintf(stderr, "%s\n", tally.mismatches.front().c_str());
    FUZZ_CHECK(tally.mismatches.empty(), "the reply rule departs from the model only where a "
                                         "frame is provably another exchange's");
  }
  // The run put the usual driver and clock back: the playback line again.
  SetCommDriver(&line);
  SetTickSource([] { return line.now; });
  AttachLinkIo(attachedIo);
  return 0;
}
