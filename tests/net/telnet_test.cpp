// The telnet / RFC 2217 codec alone: escaping, the decoder cut at every
// point of a stream, the client's negotiation, the URL forms.
#include <gtest/gtest.h>

#include "platform/telnet.h"
#include "support/pty_port.h"

namespace corvant::telnet {
namespace {

using test::Bytes;

// Data and commands land in separate lists, so a comparison checks the order within each list but
// not where a command stood between data bytes.
struct Decoded {
  std::vector<std::uint8_t> data;
  std::vector<Event> events;
};

Event Neg(std::uint8_t verb, std::uint8_t option) {
  return {Event::Kind::Negotiation, verb, option, {}, false};
}
// The payload is what the decoder should hand over: no option byte, no closing IAC SE, and each
// doubled 0xFF already made one.
Event Sub(std::uint8_t option, std::vector<std::uint8_t> payload, bool truncated = false) {
  return {Event::Kind::Subnegotiation, 0, option, std::move(payload), truncated};
}

// Feeds `stream` in the pieces the cut points make.
Decoded Feed(const std::vector<std::uint8_t>& stream, const std::vector<std::size_t>& cuts) {
  // One decoder serves all the pieces, so a command split by a cut can only be finished from state
  // kept between calls. The pieces of output gather in the same two vectors.
  Decoded d;
  Decoder decoder;
  std::size_t from = 0;
  // Cuts must ascend and stay within the stream, since to - from is unsigned and would wrap. Cuts
  // {2, 5} of 8 bytes feed 0-2, 2-5 and then, after the loop, 5-8.
  for (std::size_t to : cuts) {
    decoder.Feed(stream.data() + from, to - from, d.data, d.events);
    from = to;
  }
  decoder.Feed(stream.data() + from, stream.size() - from, d.data, d.events);
  // Holds only for streams that end on a complete command, so a new case must not stop in the
  // middle of one.
  EXPECT_FALSE(decoder.Pending());
  return d;
}

TEST(TelnetDecoder, GivesTheSameDataAndCommandsWhereverTheReadsCutTheStream) {
  // The length must stay above kMaxSubnegotiation: the expected payload is cut from this vector at
  // that offset, and a shorter one would not be truncated. 0x41 is not IAC, so the bytes need no
  // escaping.
  std::vector<std::uint8_t> big(70, 0x41);
  std::vector<std::uint8_t> bigStream = {kIac, kSb, kOptComPort};
  bigStream.insert(bigStream.end(), big.begin(), big.end());
  // The 0x42 after the end marker shows that the decoder returns to plain data once an oversized
  // payload is over.
  bigStream.insert(bigStream.end(), {kIac, kSe, 0x42});
  // In FF FA 2C 6A FF FF FF F0 44, FF FA opens, 2C is option 44, 6A is 106, FF FF is one 0xFF, FF
  // F0 closes and 44 is data. In the unterminated case, FF FB inside the payload drops the
  // subnegotiation without an event and still counts as WILL 3.
  const struct {
    const char* name;
    std::vector<std::uint8_t> stream;
    std::vector<std::uint8_t> data;
    std::vector<Event> events;
  } cases[] = {
      {"plain data", Bytes("02 30 01 03"), Bytes("02 30 01 03"), {}},
      {"escaped 0xFF", Bytes("FF FF 00 FF FF FF FF"), Bytes("FF 00 FF FF"), {}},
      {"mask 255.255.255.0 in a frame", Bytes("02 46 FF FF FF FF FF FF 00 03"),
       Bytes("02 46 FF FF FF 00 03"), {}},
      {"negotiations between data", Bytes("41 FF FB 00 42 FF FD 2C 43"), Bytes("41 42 43"),
       {Neg(kWill, 0), Neg(kDo, 44)}},
      {"line state with an escaped 0xFF value", Bytes("FF FA 2C 6A FF FF FF F0 44"),
       Bytes("44"), {Sub(44, {106, 0xFF})}},
      {"baud rate answer", Bytes("FF FA 2C 65 00 01 C2 00 FF F0"), {},
       {Sub(44, Bytes("65 00 01 C2 00"))}},
      {"NOP, GA and a stray SE carry nothing", Bytes("FF F1 50 FF F9 FF F0 51"), Bytes("50 51"),
       {}},
      {"unterminated subnegotiation, then a command", Bytes("FF FA 2C 6A 10 FF FB 03 45"),
       Bytes("45"), {Neg(kWill, 3)}},
      {"IAC right after SB", Bytes("FF FA FF FF 46"), Bytes("FF 46"), {}},
      {"oversized subnegotiation is cut and marked", bigStream, Bytes("42"),
       {Sub(44, std::vector<std::uint8_t>(big.begin(), big.begin() + kMaxSubnegotiation), true)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded whole = Feed(c.stream, {});
    EXPECT_EQ(whole.data, c.data);
    // Compared apart from the contents so that a failure prints both counts; the check below can
    // only say false.
    EXPECT_EQ(whole.events.size(), c.events.size());
    EXPECT_TRUE(whole.events == c.events);
    // Starts at 1 and stops before the size, so both pieces always hold at least one byte.
    for (std::size_t cut = 1; cut < c.stream.size(); ++cut) {
      const Decoded two = Feed(c.stream, {cut});
      EXPECT_EQ(two.data, c.data) << "cut at " << cut;
      EXPECT_TRUE(two.events == c.events) << "cut at " << cut;
    }
    std::vector<std::size_t> every;
    for (std::size_t i = 1; i < c.stream.size(); ++i) every.push_back(i);
    const Decoded bytes = Feed(c.stream, every);
    EXPECT_EQ(bytes.data, c.data) << "a byte at a time";
    EXPECT_TRUE(bytes.events == c.events) << "a byte at a time";
  }
}

TEST(TelnetEncoder, EscapedDataDecodesToItselfAndSubnegotiationsEscapeTheirValue) {
  std::vector<std::uint8_t> all;
  // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
  // Together with the 255 that ends the loop this makes a run of four 0xFF. The input is 259 bytes
  // and each of the four is doubled, giving 263 on the wire.
  all.insert(all.end(), {0xFF, 0xFF, 0xFF});
  std::vector<std::uint8_t> wire;
  AppendEscaped(wire, all.data(), all.size());
  EXPECT_EQ(wire.size(), all.size() + 4);
  EXPECT_EQ(Feed(wire, {}).data, all);

  std::vector<std::uint8_t> sb;
  // Only the value's two 0xFF are doubled; the IAC bytes that frame the command stay single.
  AppendComPort(sb, kSetBaudrate, {0x00, 0x00, 0xFF, 0xFF});
  EXPECT_EQ(sb, Bytes("FF FA 2C 01 00 00 FF FF FF FF FF F0"));
}

TEST(TelnetNegotiator, TakesBinarySgaAndComPortRefusesTheRestAndNeverLoops) {
  Negotiator n;
  EXPECT_EQ(n.Start(), Bytes("FF FB 00 FF FB 03 FF FB 2C FF FD 00 FF FD 03"));
  std::vector<std::uint8_t> reply;
  // What ser2net says on connect: echo is refused, the rest agreed silently.
  const std::uint8_t said[][2] = {{kWill, 3}, {kDo, 3}, {kWill, 1}, {kDont, 1},
                                  {kDo, 0},   {kWill, 0}, {kDo, 44}, {kDo, 3}};
  // Of the eight messages only WILL 1 earns an answer. DONT 1 is silent because echo was never
  // offered, and the second DO 3 because it changes nothing.
  for (const auto& s : said) n.Take(s[0], s[1], reply);
  EXPECT_EQ(reply, Bytes("FF FE 01")) << "DONT ECHO; agreements already asked for are not echoed";
  EXPECT_TRUE(n.Ready());

  reply.clear();
  n.Take(kDo, 24, reply);  // terminal type
  // Each direction is agreed separately: option 44 was offered with WILL, so the server's own WILL
  // 44 is turned down with DONT although its DO 44 was accepted.
  n.Take(kWill, 44, reply);
  n.Take(kDo, 0, reply);   // again: no answer, no loop
  EXPECT_EQ(reply, Bytes("FF FC 18 FF FE 2C"));
  // The reply is not cleared here, so the expected bytes are the earlier answers followed by WONT
  // 0.
  n.Take(kDont, 0, reply);
  EXPECT_EQ(reply, Bytes("FF FC 18 FF FE 2C FF FC 00")) << "a switch-off is acknowledged once";

  Negotiator refused;
  refused.Start();
  reply.clear();
  // Turning down an offer that was never agreed needs no answer, unlike the switch-off above.
  refused.Take(kDont, 44, reply);
  EXPECT_TRUE(refused.ComPortRefused());
  EXPECT_FALSE(refused.Ready());
  EXPECT_TRUE(reply.empty());

  Negotiator text;  // a server in plain text mode: no binary
  text.Start();
  text.Take(kDo, 44, reply);
  text.Take(kWill, 0, reply);
  EXPECT_FALSE(text.Ready()) << "BINARY is agreed one way only so far";
  // The server's own WILL 0 still stands, yet a DONT for our direction is enough to count binary
  // as refused.
  text.Take(kDont, 0, reply);
  EXPECT_TRUE(text.BinaryRefused());
  EXPECT_FALSE(text.Ready());
}

TEST(NetworkUrl, ReadsTheFormsPythonSerialUsesAndRefusesBrokenOnes) {
  // Ports run from 1 to 65535, brackets are stripped from an IPv6 host and required around it, and
  // the scheme is read in any letter case. For refused URLs the remaining columns are not looked
  // at.
  const struct {
    const char* url;
    bool ok, rfc2217;
    const char *host, *port;
  } cases[] = {
      {"rfc2217://10.0.0.7:4001", true, true, "10.0.0.7", "4001"},
      {"socket://10.0.0.7:4002", true, false, "10.0.0.7", "4002"},
      {"rfc2217://[::1]:4001", true, true, "::1", "4001"},
      {"rfc2217://server.lan:4001?ign_set_control", true, true, "server.lan", "4001"},
      {"socket://host:65535/", true, false, "host", "65535"},
      {"rfc2217://host", false, false, "", ""},
      {"rfc2217://:4001", false, false, "", ""},
      {"rfc2217://host:0", false, false, "", ""},
      {"rfc2217://host:65536", false, false, "", ""},
      {"rfc2217://host:40x1", false, false, "", ""},
      {"rfc2217://::1:4001", false, false, "", ""},
      {"rfc2217://[::1]4001", false, false, "", ""},
      {"telnet://host:23", false, false, "", ""},
      {"rfc2217+tls://10.0.0.7:4001", true, true, "10.0.0.7", "4001"},
      {"Socket+TLS://[::1]:4002?ca=/etc/ca.pem", true, false, "::1", "4002"},
      {"tls://host:4001", false, false, "", ""},
      {"rfc2217+ssl://host:4001", false, false, "", ""},
      {"/dev/ttyUSB0", false, false, "", ""},
  };
  for (const auto& c : cases) {
    std::string why;
    const auto a = ParseNetworkUrl(c.url, &why);
    EXPECT_EQ(a.has_value(), c.ok) << c.url;
    // A refusal must give a reason, and the loop moves on because an empty optional must not be
    // dereferenced.
    if (!a) {
      EXPECT_FALSE(why.empty()) << c.url;
      continue;
    }
    EXPECT_EQ(a->rfc2217, c.rfc2217) << c.url;
    EXPECT_EQ(a->host, c.host) << c.url;
    EXPECT_EQ(a->port, c.port) << c.url;
  }
}

// TLS URLs: the options a check needs, in one spelling that reads back
// the same; anything that would quietly check less is refused.
TEST(NetworkUrl, TlsOptionsReadBackTheSameAndWeakeningsAreRefused) {
  const std::string hex = "ab12cd34ef56ab12cd34ef56ab12cd34ef56ab12cd34ef56ab12cd34ef56ab12";
  // TlsOptions is filled by position: on, ca, cert, key, pin, insecure. Pins are kept as
  // lower-case hex without colons. In the last case %26 becomes & only after the options are
  // split, and the query comes back with cert before key whatever order was given.
  const struct {
    const char* url;
    TlsOptions tls;
    const char* query;  // TlsQuery of what was read
  } read[] = {
      {"rfc2217+tls://h:4001", {true, "", "", "", "", false}, ""},
      {"RFC2217+TLS://h:4001?ca=/etc/corvant/ca.pem", {true, "/etc/corvant/ca.pem", "", "", "", false},
       "?ca=/etc/corvant/ca.pem"},
      {"socket+tls://h:4001?pin=sha256:AB:12:CD:34:EF:56:AB:12:CD:34:EF:56:AB:12:CD:34:EF:56:AB:12:"
       "CD:34:EF:56:AB:12:CD:34:EF:56:AB:12",
       {true, "", "", "", hex, false}, "?pin=sha256:ab12cd34ef56ab12cd34ef56ab12cd34ef56ab12cd34ef56ab12cd34ef56ab12"},
      // ssh-keygen's form of the same digest.
      {"socket+tls://h:4001?pin=SHA256:qxLNNO9WqxLNNO9WqxLNNO9WqxLNNO9WqxLNNO9WqxI",
       {true, "", "", "", hex, false}, nullptr},
      {"rfc2217+tls://h:4001?key=/k%26s.pem&cert=/c%20d.pem&insecure",
       {true, "", "/c d.pem", "/k&s.pem", "", true}, "?cert=/c%20d.pem&key=/k%26s.pem&insecure"},
  };
  for (const auto& c : read) {
    std::string why;
    const auto a = ParseNetworkUrl(c.url, &why);
    ASSERT_TRUE(a) << c.url << ": " << why;
    EXPECT_EQ(a->tls, c.tls) << c.url;
    const std::string query = TlsQuery(a->tls);
    // A null query skips only the comparison of the text; the round trip below still runs.
    if (c.query) {
      EXPECT_EQ(query, c.query) << c.url;
    }
    // The query is put on a fixed scheme, host and port, so only the TLS options are compared
    // after the second reading.
    const auto again = ParseNetworkUrl("rfc2217+tls://h:1" + query, &why);
    ASSERT_TRUE(again) << query << ": " << why;
    EXPECT_EQ(again->tls, a->tls) << query;
  }
  // The second string is a fragment of the reason, not its full text. insecure clashes with ca or
  // pin, while the table above accepts it beside cert and key.
  const std::pair<const char*, const char*> refused[] = {
      {"rfc2217+tls://h:1?cafile=/x", "unknown TLS option \"cafile\""},
      {"rfc2217+tls://h:1?ca=/x&ca=/y", "given twice"},
      {"rfc2217+tls://h:1?ca=", "needs a value"},
      {"rfc2217+tls://h:1?insecure=1", "takes no value"},
      {"rfc2217+tls://h:1?insecure&pin=sha256:" "ab12cd34ef56ab12cd34ef56ab12cd34ef56ab12cd34ef56ab12cd34ef56ab12",
       "insecure checks nothing"},
      {"rfc2217+tls://h:1?ca=/x&insecure", "insecure checks nothing"},
      {"rfc2217+tls://h:1?pin=sha256:ab12", "pin= is sha256:HEX"},
      {"rfc2217+tls://h:1?pin=md5:ab12", "pin= is sha256:HEX"},
      {"rfc2217+tls://h:1?key=/k.pem", "key= needs cert="},
      {"rfc2217+tls://h:1?ca=/x%2", "bad %-escape"},
      {"rfc2217://h:1?ca=/x", "TLS options on a plain port"},
      {"socket://h:1?ign_set_control&insecure", "TLS options on a plain port"},
  };
  for (const auto& [url, reason] : refused) {
    std::string why;
    EXPECT_FALSE(ParseNetworkUrl(url, &why)) << url;
    // Matching the reason keeps a case from passing because the URL was refused for something
    // else.
    EXPECT_NE(why.find(reason), std::string::npos) << url << ": " << why;
  }
}

}  // namespace
}  // namespace corvant::telnet
