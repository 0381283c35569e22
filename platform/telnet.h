// Telnet with the COM-PORT-OPTION (RFC 854, 856, 858, 2217) as a client of a
// serial device server needs it, without sockets: the byte stream in both
// directions and the client's side of option negotiation. The network
// driver drives it; the fuzz target and the table test feed it directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvant::telnet {

inline constexpr std::uint8_t kSe = 240, kSb = 250, kWill = 251, kWont = 252, kDo = 253,
                              kDont = 254, kIac = 255;
inline constexpr std::uint8_t kOptBinary = 0, kOptSga = 3, kOptComPort = 44;

// COM-PORT-OPTION commands, client to server; the server answers with the
// same command plus kServerOffset.
inline constexpr std::uint8_t kSetBaudrate = 1, kSetDatasize = 2, kSetParity = 3,
                              kSetStopsize = 4, kSetControl = 5, kNotifyLinestate = 6,
                              kNotifyModemstate = 7, kSetLinestateMask = 10,
                              kSetModemstateMask = 11, kPurgeData = 12;
inline constexpr std::uint8_t kServerOffset = 100;

// SET-PARITY and SET-STOPSIZE values; SET-CONTROL values used here.
inline constexpr std::uint8_t kParityNone = 1, kParityOdd = 2, kParityEven = 3;
inline constexpr std::uint8_t kStopOne = 1, kStopTwo = 2;
inline constexpr std::uint8_t kControlNoFlow = 1, kControlDtrOff = 9, kControlRtsOff = 12;
inline constexpr std::uint8_t kPurgeBoth = 3;

// NOTIFY-LINESTATE bits that are line errors.
inline constexpr std::uint8_t kLineOverrun = 0x02, kLineParity = 0x04, kLineFraming = 0x08,
                              kLineBreak = 0x10;
inline constexpr std::uint8_t kLineErrorMask = kLineOverrun | kLineParity | kLineFraming |
                                               kLineBreak;

// A subnegotiation longer than this is cut there (and marked): nothing a
// COM port server says needs more, and a hostile one must not grow memory.
inline constexpr std::size_t kMaxSubnegotiation = 64;

// Appends `n` data bytes with every 0xFF doubled.
void AppendEscaped(std::vector<std::uint8_t>& out, const std::uint8_t* data, std::size_t n);
// IAC <verb> <option>.
void AppendNegotiation(std::vector<std::uint8_t>& out, std::uint8_t verb, std::uint8_t option);
// IAC SB 44 <command> <value, escaped> IAC SE.
void AppendComPort(std::vector<std::uint8_t>& out, std::uint8_t command,
                   const std::vector<std::uint8_t>& value);

struct Event {
  enum class Kind { Negotiation, Subnegotiation } kind = Kind::Negotiation;
  std::uint8_t verb = 0;     // WILL/WONT/DO/DONT for a negotiation
  std::uint8_t option = 0;
  std::vector<std::uint8_t> payload;  // after the option byte, unescaped
  bool truncated = false;             // longer than kMaxSubnegotiation
  bool operator==(const Event&) const = default;
};

// Splits what a server sends into data bytes and telnet commands. Holds its
// state between calls, so an IAC, a negotiation or a subnegotiation may be
// cut anywhere by the reads.
class Decoder {
 public:
  void Feed(const std::uint8_t* in, std::size_t n, std::vector<std::uint8_t>& data,
            std::vector<Event>& events);
  // In the middle of a command (more bytes are needed to finish it).
  bool Pending() const { return state_ != State::Data; }

 private:
  enum class State { Data, Iac, Verb, SbOption, SbData, SbIac };
  State state_ = State::Data;
  std::uint8_t verb_ = 0;
  Event sub_;
};

// The client's side of option negotiation: BINARY both ways and
// SUPPRESS-GO-AHEAD are accepted, COM-PORT-OPTION offered, anything else
// refused. Answers only state changes, so two agents never loop.
class Negotiator {
 public:
  // What the client says first.
  std::vector<std::uint8_t> Start();
  // Takes one negotiation from the server; appends the answer, if any.
  void Take(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& reply);
  // The server agreed to COM-PORT-OPTION and to BINARY both ways.
  bool Ready() const;
  // The server refused COM-PORT-OPTION: it is no RFC 2217 server.
  bool ComPortRefused() const { return comPortRefused_; }
  // The server refused BINARY one way or the other: a CR could lose the
  // byte after it, so the line is of no use for frames.
  bool BinaryRefused() const { return binaryRefused_; }

 private:
  struct Side {
    bool enabled = false;
    bool asked = false;  // we sent WILL (ours) or DO (theirs) and await the answer
  };
  static bool Wanted(std::uint8_t option, bool ours);
  Side us_[256]{};
  Side them_[256]{};
  bool comPortRefused_ = false;
  bool binaryRefused_ = false;
};

// A serial line on the network: "rfc2217://HOST:PORT" or "socket://HOST:PORT"
// (the scheme in any case, RFC 3986; the port with leading zeros or none),
// HOST a name, an IPv4 address or an IPv6 address in brackets. A query
// ("?ign_set_control", as Python's serial library takes) is allowed and
// ignored.
//
// "rfc2217+tls://" and "socket+tls://" are the same over TLS, with the
// checks in the query: "?ca=FILE" (the chain is checked against it instead
// of the system's store), "pin=sha256:HEX" (the server's certificate is
// this one: 64 hex digits, colons allowed, or an ssh-style base64 digest),
// "cert=FILE&key=FILE" (a client certificate; the key may sit in the
// certificate's file), "insecure" (nothing is checked). A value is taken as
// written, with %XX for a byte ("%26" for '&'). Unknown options are refused
// on a TLS URL: a misspelt check must not pass as no check; TLS options on a
// plain URL are refused too, since they would be silently unused.
struct TlsOptions {
  bool on = false;
  std::string ca, cert, key;
  std::string pin;  // 64 lower-case hex digits, or empty
  bool insecure = false;
  bool operator==(const TlsOptions&) const = default;
};
struct NetAddress {
  bool rfc2217 = false;
  std::string host;
  std::string port;
  TlsOptions tls;
};
bool IsNetworkUrl(std::string_view device);
std::optional<NetAddress> ParseNetworkUrl(std::string_view url, std::string* why = nullptr);
// The scheme of `a`: "rfc2217://", "socket+tls://".
std::string SchemeOf(const NetAddress& a);
// The TLS options as one query, in one order and spelling, that parses
// back to the same options: "?ca=/etc/ca.pem&pin=sha256:...". Empty for none.
std::string TlsQuery(const TlsOptions& tls);

}  // namespace corvant::telnet
