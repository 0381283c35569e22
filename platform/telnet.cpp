#include "platform/telnet.h"

namespace corvant::telnet {

void AppendEscaped(std::vector<std::uint8_t>& out, const std::uint8_t* data, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(data[i]);
    if (data[i] == kIac) out.push_back(kIac);
  }
}

void AppendNegotiation(std::vector<std::uint8_t>& out, std::uint8_t verb, std::uint8_t option) {
  out.insert(out.end(), {kIac, verb, option});
}

void AppendComPort(std::vector<std::uint8_t>& out, std::uint8_t command,
                   const std::vector<std::uint8_t>& value) {
  out.insert(out.end(), {kIac, kSb, kOptComPort, command});
  AppendEscaped(out, value.data(), value.size());
  out.insert(out.end(), {kIac, kSe});
}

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
          state_ = State::SbIac;
        } else if (sub_.payload.size() < kMaxSubnegotiation) {
          sub_.payload.push_back(b);
        } else {
          sub_.truncated = true;
        }
        break;
      case State::SbIac:
        if (b == kIac) {
          if (sub_.payload.size() < kMaxSubnegotiation)
            sub_.payload.push_back(kIac);
          else
            sub_.truncated = true;
          state_ = State::SbData;
        } else if (b == kSe) {
          events.push_back(std::move(sub_));
          sub_ = Event{};
          state_ = State::Data;
        } else {
          // An unterminated subnegotiation: drop it and read this byte as
          // the command the IAC starts.
          sub_ = Event{};
          state_ = State::Iac;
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

void Negotiator::Take(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& reply) {
  const bool ours = verb == kDo || verb == kDont;  // about what this side does
  Side& side = ours ? us_[option] : them_[option];
  const bool yes = verb == kDo || verb == kWill;
  const bool asked = side.asked;
  side.asked = false;
  if (yes) {
    if (!Wanted(option, ours)) {
      AppendNegotiation(reply, ours ? kWont : kDont, option);
      return;
    }
    if (side.enabled) return;
    side.enabled = true;
    if (!asked) AppendNegotiation(reply, ours ? kWill : kDo, option);
    return;
  }
  if (ours && option == kOptComPort) comPortRefused_ = true;
  if (option == kOptBinary) binaryRefused_ = true;
  if (!side.enabled) return;  // already off (or our request refused): nothing to say
  side.enabled = false;
  AppendNegotiation(reply, ours ? kWont : kDont, option);
}

bool Negotiator::Ready() const {
  return us_[kOptComPort].enabled && us_[kOptBinary].enabled && them_[kOptBinary].enabled;
}

namespace {
// A scheme is case-insensitive (RFC 3986): "RFC2217://" is "rfc2217://".
bool HasScheme(std::string_view text, std::string_view scheme) {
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
  return HasScheme(device, "rfc2217://") || HasScheme(device, "socket://");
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
  } else {
    return fail("not rfc2217:// or socket://");
  }
  if (const auto q = url.find('?'); q != std::string_view::npos) url = url.substr(0, q);
  if (url.find('@') != std::string_view::npos)
    return fail("a user name or password (USER@HOST) is not taken: write HOST:PORT");
  if (!url.empty() && url.back() == '/') url.remove_suffix(1);
  std::string_view host, port;
  if (!url.empty() && url.front() == '[') {
    const auto close = url.find(']');
    if (close == std::string_view::npos || close + 1 >= url.size() || url[close + 1] != ':')
      return fail("an IPv6 address is written [ADDRESS]:PORT");
    host = url.substr(1, close - 1);
    port = url.substr(close + 2);
  } else {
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
