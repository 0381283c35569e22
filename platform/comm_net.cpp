// CommDriver for serial lines on the network: RFC 2217 (telnet with the
// COM-PORT-OPTION) and raw TCP, each over a plain socket or TLS. The telnet
// side lives in telnet.*, the socket calls in net_socket_*, TLS in tls_*.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <memory>
#include <optional>

#include "platform/comm_drivers.h"
#include "platform/device_map.h"
#include "platform/net_socket.h"
#include "platform/net_stream.h"
#include "platform/telnet.h"
#include "platform/tls.h"

namespace corvant {
namespace {

using telnet::Event;

// The server's refusal as one printable line, cut to a sensible length.
std::string OneLine(const std::vector<std::uint8_t>& text) {
  std::string out;
  for (const std::uint8_t c : text) {
    if (out.size() >= 200) break;
    if (c == '\r' || c == '\n' || c == '\t') {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// A TLS option's file that cannot be read, said before anything goes on the
// network: it is this machine's problem, not the server's.
std::string UnreadableFile(const telnet::TlsOptions& tls) {
  const std::pair<const char*, const std::string*> files[] = {{"the CA file", &tls.ca},
                                                               {"the client certificate", &tls.cert},
                                                               {"the client key", &tls.key}};
  for (const auto& [what, path] : files) {
    if (path->empty()) continue;
    errno = 0;
    std::ifstream f(*path, std::ios::binary);
    if (!f || f.peek() == std::ifstream::traits_type::eof())
      return std::string("cannot read ") + what + " " + *path + ": " +
             (!f && errno != 0 ? std::strerror(errno) : "it is empty or not a file");
  }
  return {};
}

constexpr const char* kSpeaksTls = "the server speaks TLS: write rfc2217+tls:// or socket+tls://";

inline constexpr std::size_t kInputLimit = 64 * 1024;
inline constexpr std::size_t kHeardLimit = 256;
// How often a wait while opening looks whether the open was cancelled.
inline constexpr std::int64_t kCancelSliceMs = 50;

struct Connection {
  std::unique_ptr<net::Stream> stream;
  bool rfc2217 = false;
  bool hungUp = false;
  telnet::Decoder decoder;
  telnet::Negotiator negotiator;
  std::vector<std::uint8_t> input;    // data received, not yet read
  std::vector<Event> events;          // scratch for the decoder
  std::uint32_t lineErrors = 0;       // CommError flags since the last status
  CommSettings settings;              // as last agreed
  std::map<std::uint8_t, std::vector<std::uint8_t>> answers;  // COM-PORT answers by command
  std::uint32_t comPortHeard = 0;     // COM-PORT subnegotiations taken
  // Commands held back to go out in one packet with the next data: the
  // purge before each request then costs no packet of its own.
  std::vector<std::uint8_t> pending;
  // A raw port's first bytes, kept past purges and reads: a server that
  // refuses the line says so in text, where every reply of a module holds
  // control bytes (STX first).
  std::vector<std::uint8_t> heard;
  bool onlyText = true;

  void Hear(const std::uint8_t* data, long n) {
    for (long i = 0; i < n; ++i) {
      const std::uint8_t b = data[i];
      if (!(b >= 0x20 && b < 0x7F) && b != '\r' && b != '\n' && b != '\t') onlyText = false;
    }
    const std::size_t room = kHeardLimit - std::min(kHeardLimit, heard.size());
    heard.insert(heard.end(), data, data + std::min<std::size_t>(room, static_cast<std::size_t>(n)));
  }
  bool Refused() const { return hungUp && onlyText && !heard.empty(); }

  // The first bytes the server sent, as they came: a TLS server answers a
  // plain client with a TLS record (an alert or a handshake).
  std::vector<std::uint8_t> first;
  bool tls = false;
  telnet::NetAddress address;  // for SpeaksTls
  // Why the line ended, where TLS says more than the bytes do; empty
  // otherwise.
  std::string TlsEnd() const {
    // A TLS record's header: an alert (two bytes long) or a handshake. A
    // module's reply starts with STX, so none is mistaken for one.
    const bool record = first.size() >= 5 && first[1] == 3 && first[2] <= 4 && first[3] == 0 &&
                        ((first[0] == 0x15 && first[4] == 2) || first[0] == 0x16);
    if (!tls && record) return kSpeaksTls;
    // Only an ended session has a why: a healthy one may have been asked
    // for a certificate it need not give.
    if (!hungUp) return {};
    const std::string trouble = stream ? stream->Trouble() : std::string();
    if (!trouble.empty()) return "TLS: the server ended the session: " + trouble;
    // Without a word after the handshake: ser2net does so to a client whose
    // certificate it wants and did not get, which not every TLS library can
    // tell (Wine's Schannel cannot).
    if (tls && first.empty())
      return "TLS: the server ended the session at once: does it want a client certificate? "
             "(cert=)";
    return {};
  }

  // Sends all of `bytes` within a second, as the local driver's write does.
  bool SendAll(const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    const std::int64_t deadline = net::NowMs() + 1000;
    while (done < bytes.size()) {
      int err = 0;
      const long n = stream->Send(bytes.data() + done, bytes.size() - done, &err);
      if (n < 0) {
        hungUp = true;
        return false;
      }
      done += static_cast<std::size_t>(n);
      if (done == bytes.size()) break;
      const std::int64_t left = deadline - net::NowMs();
      if (left <= 0) return false;
      stream->Wait(true, static_cast<int>(left));
    }
    return true;
  }

  // Takes whatever the socket holds now, without waiting.
  void Pump() {
    if (hungUp) return;
    std::uint8_t buf[4096];
    std::vector<std::uint8_t> reply;
    // Until the socket has nothing more (bounded, for a server that never
    // stops talking): an end of stream behind data is seen now, not later.
    for (int reads = 0; reads < 64; ++reads) {
      int err = 0;
      const long n = stream->Receive(buf, sizeof buf, &err);
      if (n < 0) {
        hungUp = true;
        break;
      }
      if (n == 0) break;
      if (first.size() < 5)
        first.insert(first.end(), buf, buf + std::min<long>(n, 5 - static_cast<long>(first.size())));
      if (!rfc2217) {
        Hear(buf, n);
        input.insert(input.end(), buf, buf + n);
      } else {
        events.clear();
        decoder.Feed(buf, static_cast<std::size_t>(n), input, events);
        for (const Event& e : events) Take(e, reply);
      }
    }
    if (!reply.empty()) SendAll(reply);
    // A local port's input queue is bounded and overruns; so is this one,
    // so a server that floods the line cannot grow memory without end.
    if (input.size() > kInputLimit) {
      input.erase(input.begin(), input.end() - static_cast<std::ptrdiff_t>(kInputLimit));
      lineErrors |= kCommErrOverrun;
    }
  }

  void Take(const Event& e, std::vector<std::uint8_t>& reply) {
    if (e.kind == Event::Kind::Negotiation) {
      negotiator.Take(e.verb, e.option, reply);
      return;
    }
    if (e.option != telnet::kOptComPort || e.payload.empty() || e.truncated) return;
    ++comPortHeard;
    const std::uint8_t command = e.payload[0];
    const std::vector<std::uint8_t> value(e.payload.begin() + 1, e.payload.end());
    if (command == telnet::kNotifyLinestate + telnet::kServerOffset) {
      const std::uint8_t bits = value.empty() ? 0 : value[0];
      if (bits & telnet::kLineFraming) lineErrors |= kCommErrFrame;
      if (bits & telnet::kLineParity) lineErrors |= kCommErrParity;
      if (bits & telnet::kLineOverrun) lineErrors |= kCommErrOverrun;
      if (bits & telnet::kLineBreak) lineErrors |= kCommErrBreak;
      return;
    }
    if (command > telnet::kServerOffset) answers[command] = value;  // modem state lands here too
  }

  // Waits, on the socket, until `done` holds, the line hangs up, or the
  // deadline passes; while opening, also until the open is cancelled
  // (then `cancelled` is set).
  template <class Done>
  bool AwaitUntil(std::int64_t deadline, Done done, bool opening = false) {
    for (;;) {
      Pump();
      if (done()) return true;
      if (hungUp) return false;
      if (opening && OpenCancelled()) {
        cancelled = true;
        return false;
      }
      const std::int64_t left = deadline - net::NowMs();
      if (left <= 0) return false;
      const std::int64_t slice = opening ? std::min<std::int64_t>(left, kCancelSliceMs) : left;
      stream->Wait(false, static_cast<int>(slice));
    }
  }
  bool cancelled = false;  // an open given up for OpenCancelled
};

// Whether a server that closed on a plain client without a word speaks
// TLS: a TLS server (ser2net's ssl gensio) drops a connection that does
// not begin with a ClientHello, and only a handshake can tell it from one
// that refused the line. Asked only on that failure.
bool SpeaksTls(const telnet::NetAddress& a) {
  int err = 0;
  std::string why;
  const net::Socket s = net::Connect(a.host, a.port, kNetCloseLimitMs, &err, &why);
  if (s == net::kNoSocket) return false;
  telnet::TlsOptions probe;
  probe.on = probe.insecure = true;
  bool ours = false;
  const auto stream =
      tls::Connect(s, a.host, probe, net::NowMs() + kNetCloseLimitMs, &err, &why, &ours);
  if (!stream) return false;
  // Let go as a line does, so that the server frees its device for the
  // next open.
  stream->ShutdownSend();
  const std::int64_t deadline = net::NowMs() + kNetCloseLimitMs;
  std::uint8_t buf[512];
  while (net::NowMs() < deadline && stream->Receive(buf, sizeof buf, &err) >= 0)
    stream->Wait(false, static_cast<int>(std::max<std::int64_t>(0, deadline - net::NowMs())));
  stream->AwaitEnd(deadline);
  return true;
}

std::vector<std::uint8_t> BigEndian(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

class NetCommDriver final : public CommDriver {
 public:
  CommHandle Open(const std::string& name) override {
    failure_ = {};
    std::string com = name;
    if (com.rfind("\\\\.\\", 0) == 0) com.erase(0, 4);
    // A URL is opened as it is; a port name through the map.
    const bool direct = telnet::IsNetworkUrl(com);
    const auto device = direct ? std::optional<std::string>(com) : DeviceForName(ReadDeviceMap(), com);
    if ((!direct && !ComNumber(com)) || !device) {
      failure_.kind = OpenFailure::NoSuchPort;
      return kInvalidCommHandle;
    }
    failure_.device = *device;
    std::string why;
    const auto address = telnet::ParseNetworkUrl(*device, &why);
    if (!address) return Fail(OpenFailure::Other, 0, "not a network port URL: " + why);

    if (std::string problem = UnreadableFile(address->tls); !problem.empty())
      return Fail(OpenFailure::Other, 0, "TLS: " + problem);

    const std::int64_t deadline = net::NowMs() + kNetOpenLimitMs;
    auto c = std::make_unique<Connection>();
    c->rfc2217 = address->rfc2217;
    c->tls = address->tls.on;
    c->address = *address;
    int err = 0;
    const net::Socket socket =
        net::Connect(address->host, address->port, kNetOpenLimitMs, &err, &why);
    if (socket == net::kNoSocket && err == net::kInterrupted) return Stopped("while connecting");
    if (socket == net::kNoSocket) return Fail(OpenFailure::Unreachable, err, why);
    if (!address->tls.on) {
      c->stream = net::PlainStream(socket);
    } else {
      bool ours = false;
      c->stream = tls::Connect(socket, address->host, address->tls, deadline, &err, &why, &ours);
      if (!c->stream && err == net::kInterrupted) return Stopped("during the TLS handshake");
      if (!c->stream)
        return Fail(ours ? OpenFailure::Other : OpenFailure::ServerRefused, err, "TLS: " + why);
    }
    c->settings.length = 28;
    c->settings.baudRate = 115200;
    c->settings.byteSize = 8;
    if (c->rfc2217) {
      if (!c->SendAll(c->negotiator.Start()))
        return Fail(OpenFailure::Unreachable, net::kConnectionReset, {});
      // A server that cannot give the port may still agree to every option
      // first (ser2net does), then say why in plain text and close: the
      // open ends only when the server has answered the line-state mask,
      // which comes after that text. (ser2net answers it with a line-state
      // notification, not with the mask's own answer: either will do.)
      // Line errors are told as they happen; modem lines are of no interest.
      std::vector<std::uint8_t> masks;
      telnet::AppendComPort(masks, telnet::kSetModemstateMask, {0});
      telnet::AppendComPort(masks, telnet::kSetLinestateMask, {telnet::kLineErrorMask});
      std::optional<std::uint32_t> heardBefore;
      Connection& r = *c;
      const bool ready = c->AwaitUntil(deadline, [&] {
        if (r.negotiator.ComPortRefused() || r.negotiator.BinaryRefused()) return true;
        if (!r.negotiator.Ready()) return false;
        if (!heardBefore) {
          heardBefore = r.comPortHeard;
          if (!r.SendAll(masks)) return false;
        }
        return r.comPortHeard > *heardBefore;
      }, true);
      if (c->cancelled) return Stopped("during the RFC 2217 negotiation");
      const bool refused = c->negotiator.ComPortRefused() || c->negotiator.BinaryRefused();
      if (!ready || refused) {
        std::string text = c->TlsEnd();
        if (!text.empty())
          return Fail(OpenFailure::ServerRefused, 0, text);
        text = OneLine(c->input);
        if (c->negotiator.ComPortRefused() && text.empty())
          text = "the server does not take the COM port option (no RFC 2217 on this port)";
        else if (c->negotiator.BinaryRefused() && text.empty())
          text = "the server refuses binary transmission";
        else if (!c->hungUp && !refused)
          // A server that only sends a few bytes has said nothing: the
          // negotiation is what did not come.
          text = "no RFC 2217 negotiation within " + std::to_string(kNetOpenLimitMs / 1000) +
                 " s" + (text.empty() ? "" : " (the server sent: " + text + ")");
        else if (text.empty() && c->first.empty() && !c->tls && SpeaksTls(*address))
          text = kSpeaksTls;
        else if (text.empty())
          text = "the server closed the connection";
        return Fail(OpenFailure::ServerRefused, c->hungUp || refused ? 0 : net::kTimedOut, text);
      }
      c->input.clear();  // nothing said before the line was ours is line data
    } else {
      // A raw port that refuses at once (the device cannot be opened) has
      // often closed by now; otherwise ServerRefusal tells it after the
      // first exchange, without a wait here that every healthy open pays.
      c->Pump();
      if (c->hungUp) {
        const std::string tlsEnd = c->TlsEnd();
        return Fail(OpenFailure::ServerRefused, 0, tlsEnd.empty() ? OneLine(c->input) : tlsEnd);
      }
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    const CommHandle h = next_++;
    connections_[h] = std::move(c);
    return h;
  }

  bool ReadSettings(CommHandle h, CommSettings* out) override {
    Connection* c = Find(h);
    if (!c) return false;
    *out = c->settings;
    return true;
  }

  bool ApplySettings(CommHandle h, const CommSettings& s) override {
    Connection* c = Find(h);
    if (!c) return false;
    if (s.byteSize < 5 || s.byteSize > 8 || s.parity > kParityEven ||
        (s.stopBits != kOneStopBit && s.stopBits != kTwoStopBits) || s.baudRate == 0)
      return false;
    if (!c->rfc2217) {
      c->settings = s;  // the server's configuration sets the line
      return true;
    }
    const std::uint8_t parity = s.parity == kParityOdd    ? telnet::kParityOdd
                                : s.parity == kParityEven ? telnet::kParityEven
                                                          : telnet::kParityNone;
    const std::uint8_t stop = s.stopBits == kTwoStopBits ? telnet::kStopTwo : telnet::kStopOne;
    const std::map<std::uint8_t, std::vector<std::uint8_t>> wanted = {
        {telnet::kSetBaudrate, BigEndian(s.baudRate)},
        {telnet::kSetDatasize, {s.byteSize}},
        {telnet::kSetParity, {parity}},
        {telnet::kSetStopsize, {stop}}};
    std::vector<std::uint8_t> out;
    out.swap(c->pending);
    for (const auto& [command, value] : wanted) {
      c->answers.erase(command + telnet::kServerOffset);
      telnet::AppendComPort(out, command, value);
    }
    // Not every server answers SET-CONTROL for every kind of device: no wait.
    for (const std::uint8_t control :
         {telnet::kControlNoFlow, telnet::kControlDtrOff, telnet::kControlRtsOff})
      telnet::AppendComPort(out, telnet::kSetControl, {control});
    if (!c->SendAll(out)) return false;
    const bool answered = c->AwaitUntil(net::NowMs() + kNetOpenLimitMs, [&] {
      for (const auto& [command, value] : wanted)
        if (!c->answers.count(command + telnet::kServerOffset)) return false;
      return true;
    }, true);
    // Said through LastOpenFailure, since this is part of opening the port.
    if (!answered) {
      if (c->cancelled) return false;
      Fail(OpenFailure::ServerRefused, net::kTimedOut,
           "the server did not answer the line settings within " +
               std::to_string(kNetOpenLimitMs / 1000) + " s");
      return false;
    }
    for (const auto& [command, value] : wanted)
      if (c->answers[command + telnet::kServerOffset] != value) {
        Fail(OpenFailure::ServerRefused, 0, "the server set other line settings");
        return false;
      }
    c->settings = s;
    return true;
  }

  bool SetQueueSizes(CommHandle h, std::uint32_t, std::uint32_t) override {
    return Find(h) != nullptr;
  }

  bool Purge(CommHandle h) override {
    Connection* c = Find(h);
    if (!c) return false;
    c->Pump();
    c->input.clear();
    if (c->hungUp) return false;
    if (!c->rfc2217) return true;
    // The server purges when it reads this, before the data behind it.
    if (c->pending.empty())
      telnet::AppendComPort(c->pending, telnet::kPurgeData, {telnet::kPurgeBoth});
    return true;
  }

  bool QueryStatus(CommHandle h, std::uint32_t* errors, std::uint32_t* queued) override {
    Connection* c = Find(h);
    if (!c) return false;
    c->Pump();
    if (c->hungUp) return false;
    *errors = c->lineErrors;
    c->lineErrors = 0;
    *queued = static_cast<std::uint32_t>(c->input.size());
    return true;
  }

  bool Read(CommHandle h, std::uint8_t* buf, std::uint32_t count, std::uint32_t* got) override {
    Connection* c = Find(h);
    *got = 0;
    if (!c) return false;
    if (c->input.empty()) c->Pump();
    const std::size_t n = std::min<std::size_t>(count, c->input.size());
    std::copy(c->input.begin(), c->input.begin() + static_cast<std::ptrdiff_t>(n), buf);
    c->input.erase(c->input.begin(), c->input.begin() + static_cast<std::ptrdiff_t>(n));
    *got = static_cast<std::uint32_t>(n);
    return n > 0 || !c->hungUp;
  }

  bool Write(CommHandle h, const std::uint8_t* buf, std::uint32_t count,
             std::uint32_t* written) override {
    Connection* c = Find(h);
    *written = 0;
    if (!c || c->hungUp) return false;
    std::vector<std::uint8_t> out;
    out.swap(c->pending);
    if (c->rfc2217)
      telnet::AppendEscaped(out, buf, count);
    else
      out.insert(out.end(), buf, buf + count);
    if (!c->SendAll(out)) return false;
    *written = count;
    return true;
  }

  // Ends the connection and waits, within a limit, for the server to close
  // its side: device servers let go of the serial device first, so the
  // next open (the next command) finds the port free, not "in use".
  bool Close(CommHandle h) override {
    Connection* found = Find(h);
    if (!found) return false;
    Connection& c = *found;
    // A stopped program is ending: it does not wait for the server.
    if (!c.hungUp && !OpenCancelled()) {
      c.stream->ShutdownSend();
      const std::int64_t deadline = net::NowMs() + kNetCloseLimitMs;
      std::uint8_t buf[512];
      for (;;) {
        int err = 0;
        const long n = c.stream->Receive(buf, sizeof buf, &err);
        if (n < 0) break;
        const std::int64_t left = deadline - net::NowMs();
        if (left <= 0) break;
        if (n == 0) c.stream->Wait(false, static_cast<int>(left));
      }
      c.stream->AwaitEnd(deadline);
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    connections_.erase(h);
    return true;
  }

  void WaitReadable(CommHandle h, std::uint32_t ms) override {
    Connection* c = Find(h);
    if (!c) return;
    c->AwaitUntil(net::NowMs() + ms, [&] { return !c->input.empty() || c->lineErrors != 0; });
  }

  CommFailure LastOpenFailure() const override { return failure_; }

  std::string ServerRefusal(CommHandle h, std::uint32_t waitMs) override {
    Connection* c = Find(h);
    if (!c || c->rfc2217) return {};
    const std::int64_t deadline = net::NowMs() + waitMs;
    // Silence or a module's bytes end the question; words wait for the close.
    c->AwaitUntil(deadline, [&] { return !c->heard.empty() || !c->onlyText; });
    if (c->onlyText && !c->heard.empty()) c->AwaitUntil(deadline, [] { return false; });
    if (std::string tlsEnd = c->TlsEnd(); !tlsEnd.empty()) return tlsEnd;
    if (c->hungUp && c->first.empty() && !c->tls && SpeaksTls(c->address)) return kSpeaksTls;
    return c->Refused() ? OneLine(c->heard) : std::string();
  }

 private:
  // Each line uses its own handle from its own thread: the lock guards the
  // table, and a connection stays where it is until its own Close.
  Connection* Find(CommHandle h) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto it = connections_.find(h);
    return it == connections_.end() ? nullptr : it->second.get();
  }
  CommHandle Fail(OpenFailure kind, int err, std::string detail) {
    failure_.kind = kind;
    failure_.osError = err;
    failure_.detail = std::move(detail);
    return kInvalidCommHandle;
  }
  CommHandle Stopped(const std::string& when) {
    return Fail(OpenFailure::Other, net::kInterrupted, "the open was stopped " + when);
  }

  std::mutex mutex_;
  std::map<CommHandle, std::unique_ptr<Connection>> connections_;
  CommHandle next_ = 1;
  static thread_local CommFailure failure_;  // asked about by the thread that opened
};

thread_local CommFailure NetCommDriver::failure_;

}  // namespace

CommDriver& NetworkCommDriver() {
  static NetCommDriver driver;
  return driver;
}

}  // namespace corvant
