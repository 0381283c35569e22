/*
 * Speaks the Telnet layer of a network serial port and reads the URLs that name one. Outgoing
 * bytes are framed and escaped by the Append functions; incoming ones go through Decoder, which
 * parts them into plain data and events and keeps its state between calls, so input may be cut
 * anywhere. Negotiator::Start makes the opening requests and marks them as asked, which Take
 * relies on to tell an answer from a new request. ParseNetworkUrl turns a URL into a NetAddress,
 * and SchemeOf and TlsQuery write its scheme and TLS options back as text.
 */
#include "platform/telnet.h"

#include <algorithm>

namespace corvant::telnet {

// A data byte equal to IAC is sent twice, or the receiver would take it for the start of a
// command. Decoder::Feed undoes this.
void AppendEscaped(std::vector<std::uint8_t>& out, const std::uint8_t* data, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(data[i]);
    if (data[i] == kIac) out.push_back(kIac);
  }
}

void AppendNegotiation(std::vector<std::uint8_t>& out, std::uint8_t verb, std::uint8_t option) {
  // One byte at a time: GCC 12 at -O3 reads the initializer-list insert
  // here as an overflow (a false -Wstringop-overflow).
  out.push_back(kIac);
  out.push_back(verb);
  out.push_back(option);
}

void AppendComPort(std::vector<std::uint8_t>& out, std::uint8_t command,
                   const std::vector<std::uint8_t>& value) {
  // Only the value is escaped: the IACs that open and close the frame must stay single to be read
  // as commands.
  out.insert(out.end(), {kIac, kSb, kOptComPort, command});
  AppendEscaped(out, value.data(), value.size());
  out.insert(out.end(), {kIac, kSe});
}

// Appends to `data` and `events` without clearing them. The two lists do not record how data and
// events were interleaved in the input.
void Decoder::Feed(const std::uint8_t* in, std::size_t n, std::vector<std::uint8_t>& data,
                   std::vector<Event>& events) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t b = in[i];
    switch (state_) {
      case State::Data:
        if (b == kIac)
          state_ = State::Iac;
        else
          data.push_back(b);
        break;
      case State::Iac:
        if (b == kIac) {
          data.push_back(kIac);
          state_ = State::Data;
        } else if (b >= kWill && b <= kDont) {
          // The range test relies on WILL, WONT, DO and DONT having consecutive codes. The verb is
          // kept in a member because the option byte may only come with the next call.
          verb_ = b;
          state_ = State::Verb;
        } else if (b == kSb) {
          sub_ = Event{};
          sub_.kind = Event::Kind::Subnegotiation;
          state_ = State::SbOption;
        } else {
          state_ = State::Data;  // NOP, GA, a stray SE...: no data, no meaning here
        }
        break;
      case State::Verb:
        events.push_back({Event::Kind::Negotiation, verb_, b, {}, false});
        state_ = State::Data;
        break;
      case State::SbOption:
        // IAC SB IAC ...: no option byte; take the IAC as the start of a command.
        if (b == kIac) {
          state_ = State::Iac;
          break;
        }
        sub_.option = b;
        state_ = State::SbData;
        break;
      case State::SbData:
        if (b == kIac) {
          // This IAC may be the first of an escaped pair, the start of the closing IAC SE or a new
          // command; the next byte decides.
          state_ = State::SbIac;
        } else if (sub_.payload.size() < kMaxSubnegotiation) {
          sub_.payload.push_back(b);
        } else {
          // Bytes past the limit are dropped but still parsed, so memory stays bounded and the end
          // of the frame is still found. The flag tells the receiver that the payload is
          // incomplete.
          sub_.truncated = true;
        }
        break;
      case State::SbIac:
        if (b == kIac) {
          // An escaped pair counts as one payload byte against the limit.
          if (sub_.payload.size() < kMaxSubnegotiation)
            sub_.payload.push_back(kIac);
          else
            sub_.truncated = true;
          state_ = State::SbData;
        } else if (b == kSe) {
          events.push_back(std::move(sub_));
          // A moved-from event has no promised contents, so it is replaced with a fresh one.
          sub_ = Event{};
          state_ = State::Data;
        } else {
          // An unterminated subnegotiation: drop it and read this byte as
          // the command the IAC starts.
          sub_ = Event{};
          state_ = State::Iac;
          // Cancels the loop's increment, so the same byte is read again in the Iac state. When
          // the IAC ended the previous call, i is 0 here: it wraps around and the increment brings
          // it back to 0.
          --i;
        }
        break;
    }
  }
}

bool Negotiator::Wanted(std::uint8_t option, bool ours) {
  if (option == kOptBinary || option == kOptSga) return true;
  return ours && option == kOptComPort;  // we offer it; the server does not
}

// Comes before any Take: an answer to a request not marked as asked would look like the peer's own
// request and be answered again.
std::vector<std::uint8_t> Negotiator::Start() {
  std::vector<std::uint8_t> out;
  for (const std::uint8_t option : {kOptBinary, kOptSga, kOptComPort}) {
    AppendNegotiation(out, kWill, option);
    us_[option].asked = true;
  }
  for (const std::uint8_t option : {kOptBinary, kOptSga}) {
    AppendNegotiation(out, kDo, option);
    them_[option].asked = true;
  }
  return out;
}

// Replies only when a state changes or an unwanted option is refused; acknowledging every
// acknowledgement could keep both ends talking forever.
void Negotiator::Take(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& reply) {
  const bool ours = verb == kDo || verb == kDont;  // about what this side does
  Side& side = ours ? us_[option] : them_[option];
  const bool yes = verb == kDo || verb == kWill;
  const bool asked = side.asked;
  // One answer settles the request, a refusal too. If the peer later asks for the option itself,
  // that counts as new and gets a reply.
  side.asked = false;
  if (yes) {
    if (!Wanted(option, ours)) {
      AppendNegotiation(reply, ours ? kWont : kDont, option);
      return;
    }
    if (side.enabled) return;
    side.enabled = true;
    // After our WILL, the peer's DO completes the exchange silently; a DO out of the blue is
    // answered with WILL.
    if (!asked) AppendNegotiation(reply, ours ? kWill : kDo, option);
    return;
  }
  // Recorded before the early return below, since a refused request finds the option still off.
  // Binary counts as refused whichever direction the peer turns down.
  if (ours && option == kOptComPort) comPortRefused_ = true;
  if (option == kOptBinary) binaryRefused_ = true;
  if (!side.enabled) return;  // already off (or our request refused): nothing to say
  side.enabled = false;
  AppendNegotiation(reply, ours ? kWont : kDont, option);
}

// Binary must be on in both directions, while the COM port option is needed on this side only. SGA
// is requested but not waited for.
bool Negotiator::Ready() const {
  return us_[kOptComPort].enabled && us_[kOptBinary].enabled && them_[kOptBinary].enabled;
}

namespace {
// A scheme is case-insensitive (RFC 3986): "RFC2217://" is "rfc2217://".
bool HasScheme(std::string_view text, std::string_view scheme) {
  // `scheme` must be given in lower case, as only `text` is folded.
  if (text.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != scheme[i]) return false;
  }
  return true;
}
}  // namespace

bool IsNetworkUrl(std::string_view device) {
  return HasScheme(device, "rfc2217://") || HasScheme(device, "socket://") ||
         HasScheme(device, "rfc2217+tls://") || HasScheme(device, "socket+tls://");
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A '+' stays a '+', which base64 pins need; it does not stand for a space. "%2F" becomes 2 * 16 +
// 15 = 47, the character '/'.
std::optional<std::string> Unescaped(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '%') {
      out += v[i];
      continue;
    }
    // Both digits must be present: "%2" at the end of the text is refused.
    if (i + 2 >= v.size()) return std::nullopt;
    const int hi = HexDigit(v[i + 1]), lo = HexDigit(v[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// "sha256:" then 64 hex digits (colons between bytes allowed, as openssl
// prints them) or the 43 base64 characters ssh-keygen prints; as hex.
std::optional<std::string> PinHex(std::string_view v) {
  if (v.size() < 7 || !HasScheme(v, "sha256:")) return std::nullopt;
  v.remove_prefix(7);
  std::string hex;
  for (const char c : v)
    if (c != ':') hex += c;
  static const char kHex[] = "0123456789abcdef";
  // Settled before base64 is tried; 64 digits cannot be mistaken for the 43 characters of the
  // other form.
  if (hex.size() == 64 && std::all_of(hex.begin(), hex.end(), [](char c) { return HexDigit(c) >= 0; })) {
    for (char& c : hex) c = kHex[HexDigit(c)];
    return hex;
  }
  // Starts again from the text with its colons, which are not in the base64 alphabet and so are
  // refused below.
  std::string_view b64 = v;
  while (!b64.empty() && b64.back() == '=') b64.remove_suffix(1);
  if (b64.size() != 43) return std::nullopt;
  static const std::string_view kB64 =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0, value = 0;
  for (const char c : b64) {
    const auto at = kB64.find(c);
    if (at == std::string_view::npos) return std::nullopt;
    // Old bits are never masked off: they shift out of the unsigned value harmlessly, as at most
    // the low 12 bits are still needed.
    value = (value << 6) | static_cast<unsigned>(at);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      const unsigned byte = (value >> bits) & 0xFF;
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  // 43 characters carry 258 bits: 32 whole bytes, or 64 hex digits, with the last 2 bits ignored.
  return out.size() == 64 ? std::optional<std::string>(out) : std::nullopt;
}

bool IsTlsOption(std::string_view name) {
  return name == "ca" || name == "pin" || name == "cert" || name == "key" || name == "insecure";
}

// The query of a TLS URL into `tls`; the reason in `why` when it cannot be.
bool ReadTlsQuery(std::string_view query, TlsOptions& tls, std::string* why) {
  // Options read before a failure stay in `tls`, so the caller must discard it, as ParseNetworkUrl
  // does.
  const auto fail = [&](std::string text) {
    if (why) *why = std::move(text);
    return false;
  };
  std::vector<std::string> seen;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (item.empty()) continue;
    const auto eq = item.find('=');
    const std::string name(item.substr(0, eq));
    const bool valued = eq != std::string_view::npos;
    // An item without '=' gets an empty value, so a bare "ca" is reported below as needing one,
    // while a bare "insecure" is accepted.
    const auto value = valued ? Unescaped(item.substr(eq + 1)) : std::optional<std::string>("");
    if (!IsTlsOption(name))
      return fail("unknown TLS option \"" + name + "\": a TLS port takes ca=, pin=, cert=, key= "
                  "and insecure");
    if (std::find(seen.begin(), seen.end(), name) != seen.end())
      return fail("the TLS option " + name + " is given twice");
    seen.push_back(name);
    if (!value) return fail("the TLS option " + name + " has a bad %-escape");
    if (name == "insecure") {
      if (valued) return fail("insecure takes no value");
      tls.insecure = true;
      continue;
    }
    if (value->empty()) return fail("the TLS option " + name + "= needs a value");
    if (name == "ca") tls.ca = *value;
    if (name == "cert") tls.cert = *value;
    if (name == "key") tls.key = *value;
    if (name == "pin") {
      const auto pin = PinHex(*value);
      if (!pin)
        return fail("pin= is sha256:HEX (64 hex digits, colons allowed) or sha256:BASE64 (as "
                    "ssh-keygen prints it)");
      tls.pin = *pin;
    }
  }
  // Checked after the loop because the options may come in any order. A cert without a key passes.
  if (!tls.key.empty() && tls.cert.empty()) return fail("key= needs cert= (the client certificate)");
  if (tls.insecure && (!tls.ca.empty() || !tls.pin.empty()))
    return fail("insecure checks nothing: give it without ca= or pin=");
  return true;
}

// A plain URL's query is ignored, as pyserial's options are, but a TLS
// option there would promise a check nobody makes.
bool PlainQueryHasTls(std::string_view query) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Names are compared as written, without decoding, just as ReadTlsQuery does.
    if (IsTlsOption(item.substr(0, item.find('=')))) return true;
  }
  return false;
}

std::string Escaped(const std::string& v) {
  std::string out;
  static const char kHex[] = "0123456789ABCDEF";
  for (const char c : v) {
    // Where char is signed, a byte above 0x7F would be negative and index outside kHex.
    const auto b = static_cast<unsigned char>(c);
    // Escapes what would end or split a query value, and the '%' that Unescaped looks for. '=' can
    // stay, since the reader splits each item at its first one.
    if (c == '%' || c == '&' || c == '#' || b <= ' ' || b >= 0x7F) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string SchemeOf(const NetAddress& a) {
  return std::string(a.rfc2217 ? "rfc2217" : "socket") + (a.tls.on ? "+tls" : "") + "://";
}

std::string TlsQuery(const TlsOptions& tls) {
  std::string q;
  const auto add = [&](const char* name, const std::string& value) {
    if (value.empty()) return;
    q += q.empty() ? "?" : "&";
    q += std::string(name) + "=" + Escaped(value);
  };
  add("ca", tls.ca);
  // The pin is stored as bare hex, so the prefix PinHex demands is put back.
  add("pin", tls.pin.empty() ? "" : "sha256:" + tls.pin);
  add("cert", tls.cert);
  add("key", tls.key);
  if (tls.insecure) q += q.empty() ? "?insecure" : "&insecure";
  return q;
}

std::optional<NetAddress> ParseNetworkUrl(std::string_view url, std::string* why) {
  const auto fail = [&](const char* text) -> std::optional<NetAddress> {
    if (why) *why = text;
    return std::nullopt;
  };
  NetAddress a;
  if (HasScheme(url, "rfc2217://")) {
    a.rfc2217 = true;
    url.remove_prefix(10);
  } else if (HasScheme(url, "socket://")) {
    url.remove_prefix(9);
  } else if (HasScheme(url, "rfc2217+tls://")) {
    a.rfc2217 = a.tls.on = true;
    url.remove_prefix(14);
  } else if (HasScheme(url, "socket+tls://")) {
    a.tls.on = true;
    url.remove_prefix(13);
  } else {
    return fail("not rfc2217://, socket://, rfc2217+tls:// or socket+tls://");
  }
  // The query goes first because its values may hold '@' or ':', as in "pin=sha256:...", which
  // would upset the host and port checks below.
  if (const auto q = url.find('?'); q != std::string_view::npos) {
    const std::string_view query = url.substr(q + 1);
    url = url.substr(0, q);
    if (a.tls.on) {
      if (!ReadTlsQuery(query, a.tls, why)) return std::nullopt;
    } else if (PlainQueryHasTls(query)) {
      return fail("TLS options on a plain port: write rfc2217+tls:// or socket+tls://");
    }
  }
  if (url.find('@') != std::string_view::npos)
    return fail("a user name or password (USER@HOST) is not taken: write HOST:PORT");
  // One closing slash is forgiven; anything more of a path stays in the port and fails its digit
  // check.
  if (!url.empty() && url.back() == '/') url.remove_suffix(1);
  std::string_view host, port;
  if (!url.empty() && url.front() == '[') {
    const auto close = url.find(']');
    if (close == std::string_view::npos || close + 1 >= url.size() || url[close + 1] != ':')
      return fail("an IPv6 address is written [ADDRESS]:PORT");
    // For "[::1]:4001" the bracket closes at 4, so the host is the 3 characters from 1, "::1", and
    // the port starts at 6.
    host = url.substr(1, close - 1);
    port = url.substr(close + 2);
  } else {
    // Splitting at the last colon leaves the others of a bare IPv6 address in the host, where the
    // test below catches them.
    const auto colon = url.rfind(':');
    if (colon == std::string_view::npos) return fail("no port: write HOST:PORT");
    host = url.substr(0, colon);
    port = url.substr(colon + 1);
    if (host.find(':') != std::string_view::npos)
      return fail("an IPv6 address is written [ADDRESS]:PORT");
  }
  if (host.empty()) return fail("no host");
  for (const char c : host)
    if (c <= ' ' || c == '/' || c == '@' || c == '[' || c == ']') return fail("bad host name");
  // Leading zeros change nothing, as in a COM name: 04001 is 4001.
  while (port.size() > 1 && port.front() == '0') port.remove_prefix(1);
  // Five digits at most keep the sum below at 99999 or less, so it cannot overflow before the
  // range check. A port of all zeros is down to "0" here and fails that check.
  if (port.empty() || port.size() > 5) return fail("the port is a number from 1 to 65535");
  unsigned long number = 0;
  for (const char c : port) {
    if (c < '0' || c > '9') return fail("the port is a number from 1 to 65535");
    number = number * 10 + static_cast<unsigned long>(c - '0');
  }
  if (number < 1 || number > 65535) return fail("the port is a number from 1 to 65535");
  a.host = std::string(host);
  a.port = std::to_string(number);
  return a;
}

}  // namespace corvant::telnet
