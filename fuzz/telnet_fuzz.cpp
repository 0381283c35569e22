// Whatever a hostile or broken server sends on an RFC 2217 port: the decoder
// gives the same data and commands however the reads cut the stream, keeps
// no more than a bounded subnegotiation, never ends mid-stream stuck, and
// the client's negotiation answers each command with at most one of its
// own. Data escaped by the encoder decodes to exactly itself. A TLS URL's
// options read back as themselves.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/playback_line.h"
#include "platform/telnet.h"

using namespace corvant;
using namespace corvant::telnet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte sets the read size the stream is cut into.
  const std::size_t step = 1 + data[0] % 17;
  const std::uint8_t* stream = data + 1;
  const std::size_t n = size - 1;

  std::vector<std::uint8_t> wholeData, cutData;
  std::vector<Event> wholeEvents, cutEvents;
  Decoder whole, cut;
  whole.Feed(stream, n, wholeData, wholeEvents);
  for (std::size_t at = 0; at < n; at += step)
    cut.Feed(stream + at, std::min(step, n - at), cutData, cutEvents);
  FUZZ_CHECK(wholeData == cutData, "data does not depend on where the reads cut");
  FUZZ_CHECK(wholeEvents == cutEvents, "commands do not depend on where the reads cut");
  FUZZ_CHECK(wholeData.size() + 2 * wholeEvents.size() <= n, "nothing is made up");

  Negotiator negotiator;
  negotiator.Start();
  std::vector<std::uint8_t> reply;
  for (const Event& e : wholeEvents) {
    FUZZ_CHECK(e.payload.size() <= kMaxSubnegotiation, "a subnegotiation is bounded");
    if (e.kind != Event::Kind::Negotiation) continue;
    const std::size_t before = reply.size();
    negotiator.Take(e.verb, e.option, reply);
    FUZZ_CHECK(reply.size() - before <= 3, "one answer at most to each command");
  }

  // The same bytes as data: escaped, they come back unchanged.
  std::vector<std::uint8_t> wire, back;
  std::vector<Event> none;
  AppendEscaped(wire, stream, n);
  Decoder plain;
  for (std::size_t at = 0; at < wire.size(); at += step)
    plain.Feed(wire.data() + at, std::min(step, wire.size() - at), back, none);
  FUZZ_CHECK(none.empty() && !plain.Pending(), "escaped data holds no command");
  FUZZ_CHECK(back == std::vector<std::uint8_t>(stream, stream + n), "escaped data round-trips");

  // The same bytes as a TLS URL's options: what is read is written back in
  // one spelling that reads as the same checks (a site file keeps that).
  const std::string text(reinterpret_cast<const char*>(stream), n);
  if (const auto url = ParseNetworkUrl("rfc2217+tls://h:1?" + text)) {
    const auto again = ParseNetworkUrl("rfc2217+tls://h:1" + TlsQuery(url->tls));
    FUZZ_CHECK(again && again->tls == url->tls, "TLS options round-trip");
    FUZZ_CHECK(!url->tls.insecure || (url->tls.ca.empty() && url->tls.pin.empty()),
               "insecure never stands beside a check");
  }
  return 0;
}
