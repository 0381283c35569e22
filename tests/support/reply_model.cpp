/*
 * Checks the receiver against a model of its rule, on drawn traffic and a simulated clock.
 * RunDifferential draws a module and its plans, plays them through RunModel, then plays the same
 * plans through a real Line whose driver is a second ModuleLine. Until the Line first reports
 * itself not clean, results and buffers must equal the model's; after that, the owner tagged on
 * each byte tells whose frame was taken or set aside. The driver and tick source are global, so
 * they are installed for one run and removed at its end.
 */
#include "support/reply_model.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>

#include "link/frames.h"
#include "link/link.h"
#include "link/traffic_log.h"
#include "platform/comm.h"
#include "platform/tick.h"
#include "serial/util.h"

namespace corvant::test {

// Returns a number from 0 to n - 1. With data given it takes two bytes, high byte first, and zeros
// once the data runs out: 01 05 with n = 100 is 261 % 100 = 61. Without data it steps a generator
// whose state must not be zero, since zero would stay zero. For n of 0 or 1 nothing is consumed.
std::uint32_t Draw::Below(std::uint32_t n) {
  if (n <= 1) return 0;
  std::uint32_t v = 0;
  if (data_) {
    for (int i = 0; i < 2; ++i) v = (v << 8) | (at_ < size_ ? data_[at_++] : 0);
  } else {
    state_ ^= state_ << 13;  // xorshift64
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    v = static_cast<std::uint32_t>(state_ >> 16);
  }
  return v % n;
}

std::string DifferentialTally::Text() const {
  std::ostringstream out;
  out << runs << " runs, " << exchanges << " exchanges: " << compared
      << " on a clean line held to the model, " << departed << " with a frame set aside, "
      << uncertain << " answers uncertain, " << mismatches.size() << " mismatches";
  return out.str();
}

namespace {

// Also what OwnerOf returns when no single exchange owns a frame; real owners are plan indexes
// from 0 up.
constexpr int kNoise = -1;
const Request kKinds[] = {Request::PowerOn,    Request::PowerOff,       Request::Version,
                          Request::NetworkGet, Request::NetworkSet,     Request::NetworkDefault,
                          Request::Mac,        Request::AdjustSet,      Request::AdjustGet,
                          Request::FactoryMode};

// How the module shapes its answers to one kind of request.
struct Shape {
  std::uint8_t code;      // 0: the request's own
  int address;            // 0 echo, 1 global form, 2 a fixed byte
  std::uint8_t fixed;
  int check;              // 0 sum, 1 XOR, 2 none
  bool etx;
};

struct Module {
  // Indexed by the numeric value of Request, so those values must stay below 10.
  std::array<Shape, 10> shapes{};
  bool noise = false;
};

Module DrawModule(Draw& d) {
  Module m;
  for (Shape& s : m.shapes) {
    // The repeated 0 is a weight: three draws in seven keep the request's own code.
    const std::uint8_t codes[] = {0, 0, 0, 0x06, 0x31, 0x32, 0x52};
    s.code = codes[d.Below(7)];
    s.address = d.Percent(60) ? 0 : static_cast<int>(1 + d.Below(2));
    s.fixed = d.Percent(50) ? 0x00 : 0x20;
    s.check = d.Percent(70) ? 0 : static_cast<int>(1 + d.Below(2));
    s.etx = d.Percent(80);
  }
  m.noise = d.Percent(30);
  return m;
}

Frame RequestFor(Request kind, std::uint8_t id) {
  switch (kind) {
    case Request::PowerOn: return BuildPowerRequest(kCmdPowerOn, id);
    case Request::PowerOff: return BuildPowerRequest(kCmdPowerOff, id);
    case Request::Version: return BuildVersionRequest(id);
    case Request::NetworkGet: return BuildNetworkGetRequest(id);
    case Request::NetworkSet: return BuildNetworkSetRequest(id, NetworkOctets{10, 0, 0, id});
    case Request::NetworkDefault: return BuildNetworkDefaultRequest(id);
    case Request::Mac: return BuildMacRequest(id);
    case Request::AdjustSet: return BuildAdjustSetRequest(id, 2, 0, 1);
    case Request::AdjustGet: return BuildAdjustGetRequest(id, 2);
    case Request::FactoryMode: return BuildFactoryModeRequest(id);
  }
  return {};
}

// The answer's data after the address byte: its length is the kind's,
// except the version text, which differs from set to set.
std::size_t DataLength(Request kind, std::uint8_t id) {
  switch (kind) {
    // IDs 1 and 3 give 10 bytes, ID 2 gives 9.
    case Request::Version: return 9 + id % 2;
    case Request::NetworkGet: return 20;
    case Request::Mac: return 6;
    case Request::AdjustGet: return 2;
    default: return 0;
  }
}

// Appends the check byte and the end byte. When anyBytes is given, both are drawn from it and
// check and etx are ignored; a check of 2 leaves the check byte 0.
Frame Close(Frame f, int check, bool etx, Draw* anyBytes) {
  const std::size_t n = f.size();
  std::uint8_t c = 0;
  if (anyBytes) {
    f.push_back(static_cast<std::uint8_t>(anyBytes->Below(256)));
    f.push_back(static_cast<std::uint8_t>(anyBytes->Below(256)));
    return f;
  }
  // The count is passed as one byte, so it is capped: 256 would wrap to 0.
  if (check == 0) c = CalcChecksum(f.data(), static_cast<std::uint8_t>(std::min<std::size_t>(n, 255)));
  if (check == 1)
    for (const std::uint8_t b : f) c ^= b;
  f.push_back(c);
  f.push_back(etx ? kEtx : 0x00);
  return f;
}

Frame Answer(const Module& m, Request kind, const Frame& request, std::uint8_t id) {
  const Shape& s = m.shapes[static_cast<std::size_t>(kind)];
  std::uint8_t address = request[3];
  if (s.address == 1) address = GlobalAddress(id);
  if (s.address == 2) address = s.fixed;
  Frame f = {kStx, s.code ? s.code : request[1], 0, address};
  for (std::size_t i = 0; i < DataLength(kind, id); ++i)
    f.push_back(static_cast<std::uint8_t>(0x30 + (i + id) % 10));
  // Counts the address and data, not the two closing bytes. A MAC answer has 4 + 6 = 10 bytes
  // here, so the length is 7. It must be set before Close, whose check covers it.
  f[2] = static_cast<std::uint8_t>(f.size() - 3);
  return Close(f, s.check, s.etx, nullptr);
}

// Does not follow the module's drawn shape: it has the request's address, a length of 1 for that
// address alone, and either a proper sum and end byte or two drawn ones.
Frame Refusal(std::uint8_t code, const Frame& request, Draw& d) {
  return Close({kStx, code, 0x01, request[3]}, 0, true, d.Percent(50) ? &d : nullptr);
}

// What the module does with one request.
struct Plan {
  Request kind;
  std::uint8_t id;
  Frame request;
  std::vector<std::uint8_t> noise;  // before the answer
  Frame reply;                      // empty: silence
  std::uint32_t delay = 0;          // after the request
  std::size_t cutAt = 0;            // 0: whole; else the rest comes `lateBy` later
  std::uint32_t lateBy = 0;
};

std::vector<Plan> DrawPlans(const Module& m, int count, Draw& d) {
  std::vector<Plan> plans;
  for (int i = 0; i < count; ++i) {
    Plan p;
    p.kind = kKinds[d.Below(10)];
    p.id = static_cast<std::uint8_t>(1 + d.Below(3));
    p.request = RequestFor(p.kind, p.id);
    const std::uint32_t limit = InfoFor(p.kind).replyLimitMs;
    // Splits 0 to 99: below 8 is silence, 8 to 13 a refusal in time, 14 to 21 an answer starting
    // after the limit, 22 to 24 an answer cut in two, and the rest a whole answer delayed by less
    // than half the limit.
    const std::uint32_t fate = d.Below(100);
    if (fate < 8) {
      // silent
    } else if (fate < 14) {
      p.reply = Refusal(d.Percent(50) ? kNakCode : kCheckErrorCode, p.request, d);
      // The limit must be above 60, or the unsigned subtraction wraps. The refusal then arrives at
      // least 59 ms before the limit, counting the 2 ms that the line adds.
      p.delay = d.Below(limit - 60);
    } else {
      p.reply = Answer(m, p.kind, p.request, p.id);
      p.delay = fate < 22 ? limit + 10 + d.Below(2500) : d.Below(limit / 2);
      if (fate >= 22 && fate < 25) {
        // Ranges from 1 to size - 1, so both parts hold at least one byte. The rest follows at
        // least a full limit later, too late for this exchange.
        p.cutAt = 1 + d.Below(static_cast<std::uint32_t>(p.reply.size() - 1));
        p.lateBy = limit + d.Below(1500);
      }
    }
    if (m.noise && d.Percent(15)) {
      // A start byte among the noise can open a false frame, whose length byte then swallows part
      // of the real answer.
      const std::size_t n = 1 + d.Below(6);
      for (std::size_t k = 0; k < n; ++k)
        p.noise.push_back(d.Percent(30) ? kStx : static_cast<std::uint8_t>(d.Below(256)));
    }
    plans.push_back(std::move(p));
  }
  return plans;
}

// The line to the module on a simulated clock. Each byte carries the
// exchange it belongs to, so a test can say whose a frame was.
class ModuleLine final : public CommDriver {
 public:
  explicit ModuleLine(const std::vector<Plan>& plans) : plans_(plans) {}

  std::uint32_t now = 1000;
  struct Byte {
    std::uint32_t at;
    std::uint8_t value;
    int owner;
  };
  std::vector<Byte> pending;  // by time
  std::vector<Byte> read;     // every byte read, in order
  std::vector<std::size_t> readAtWrite;  // read.size() when each request went out
  std::vector<std::uint32_t> writeAt;
  int writes = 0;

  void Schedule(std::uint32_t at, const std::vector<std::uint8_t>& bytes, int owner) {
    for (const std::uint8_t b : bytes) {
      const Byte nb{at, b, owner};
      // upper_bound puts a byte after those due at the same time, which keeps a reply's bytes in
      // order, as they all share one time.
      const auto pos = std::upper_bound(pending.begin(), pending.end(), nb,
                                        [](const Byte& a, const Byte& o) { return a.at < o.at; });
      pending.insert(pos, nb);
    }
  }
  bool Ready() const { return !pending.empty() && pending.front().at <= now; }
  // Call only when Ready() holds: it does not check for an empty list or for a byte not yet due.
  Byte Take() {
    const Byte b = pending.front();
    pending.erase(pending.begin());
    read.push_back(b);
    return b;
  }
  // Stops early at the next byte's time: from 1000, a wait of 500 with a byte due at 1200 ends at
  // 1200. The inner max keeps the clock from running backwards when a byte is already overdue.
  void Advance(std::uint32_t ms) {
    std::uint32_t until = now + ms;
    if (!pending.empty()) until = std::min(until, std::max(now, pending.front().at));
    now = until;
  }
  // Drops only bytes already due. Later ones stay pending, which is how a straggler survives the
  // purge before the next request. Dropped bytes do not enter the read list.
  void Purge() {
    while (Ready()) pending.erase(pending.begin());
  }
  void Request(int index) {
    const Plan& p = plans_[static_cast<std::size_t>(index)];
    ++writes;
    readAtWrite.push_back(read.size());
    writeAt.push_back(now);
    if (!p.noise.empty()) Schedule(now + 1, p.noise, kNoise);
    if (p.reply.empty()) return;
    // The fixed 2 ms keep the reply behind the noise sent at +1, even with a delay of 0.
    const std::uint32_t at = now + 2 + p.delay;
    if (p.cutAt == 0) {
      Schedule(at, p.reply, index);
    } else {
      Schedule(at, Frame(p.reply.begin(), p.reply.begin() + static_cast<std::ptrdiff_t>(p.cutAt)),
               index);
      Schedule(at + p.lateBy,
               Frame(p.reply.begin() + static_cast<std::ptrdiff_t>(p.cutAt), p.reply.end()), index);
    }
  }

  CommHandle Open(const std::string&) override { return 9; }
  bool ReadSettings(CommHandle, CommSettings* out) override {
    *out = {};
    return true;
  }
  bool ApplySettings(CommHandle, const CommSettings&) override { return true; }
  bool SetQueueSizes(CommHandle, std::uint32_t, std::uint32_t) override { return true; }
  bool Purge(CommHandle) override {
    Purge();
    return true;
  }
  // Queued is 1 however many bytes are due, so it says only that there is something to read.
  bool QueryStatus(CommHandle, std::uint32_t* errors, std::uint32_t* queued) override {
    *errors = 0;
    *queued = Ready() ? 1 : 0;
    return true;
  }
  bool Read(CommHandle, std::uint8_t* buf, std::uint32_t count, std::uint32_t* got) override {
    *got = 0;
    while (*got < count && Ready()) buf[(*got)++] = Take().value;
    return true;
  }
  // The bytes written are not looked at: the nth write stands for plan n. The sender must
  // therefore write each request exactly once, whole and in order, or answers and owners shift
  // against the plans.
  bool Write(CommHandle, const std::uint8_t*, std::uint32_t count, std::uint32_t* written) override {
    Request(writes);
    *written = count;
    return true;
  }
  bool Close(CommHandle) override { return true; }
  // In the Line's run the clock moves only here; code that polled without waiting would see time
  // stand still.
  void WaitReadable(CommHandle, std::uint32_t ms) override {
    if (!Ready()) Advance(ms);
  }
  CommFailure LastOpenFailure() const override { return {}; }

 private:
  // Held by reference, so the plans must outlive the line.
  const std::vector<Plan>& plans_;
};

struct Outcome {
  ResultCode rc = rcTimeout;
  std::array<std::uint8_t, kRxBufferSize> rx{};
  std::size_t length = 0;
  std::size_t readFrom = 0, readTo = 0;  // the bytes read during the exchange
};

// The receiver as its rule is written, on the same module.
std::vector<Outcome> RunModel(const std::vector<Plan>& plans) {
  ModuleLine line(plans);
  std::vector<Outcome> out;
  // Kept across exchanges on purpose of the comparison: a short reply leaves older bytes behind
  // it, and RunDifferential compares the whole buffer, leftovers included.
  std::array<std::uint8_t, kRxBufferSize> rx{};
  for (std::size_t i = 0; i < plans.size(); ++i) {
    line.Purge();
    line.Request(static_cast<int>(i));
    const std::uint32_t limit = InfoFor(plans[i].kind).replyLimitMs;
    const std::uint32_t start = line.now;
    Outcome o;
    o.readFrom = line.read.size();
    std::size_t position = 0;
    // Just a value to keep the loop running until the length byte sets the real count.
    std::uint32_t expected = 1;
    bool timedOut = false;
    while (expected != 0) {
      if (!line.Ready()) {
        // The limit runs from the request and is not restarted by incoming bytes. It is tested
        // only when nothing is due, so a byte due exactly at the limit is still read.
        if (line.now - start >= limit) {
          timedOut = true;
          break;
        }
        line.Advance(limit - (line.now - start));
        continue;
      }
      const std::uint8_t b = line.Take().value;
      if (position == 0) {
        if (b != kStx) continue;
        rx[0] = b;
        position = 1;
      } else if (position == 1) {
        rx[1] = b;
        position = 2;
      } else if (position == 2) {
        rx[2] = b;
        position = 3;
        // The check and end bytes come on top of the length: a refusal with length 1 has 3 bytes
        // still to come.
        expected = static_cast<std::uint32_t>(b) + 2;
      } else {
        // Bytes past the buffer are counted but not stored, so the end of an oversized frame is
        // still found.
        if (position < rx.size()) rx[position] = b;
        ++position;
        --expected;
      }
    }
    o.rx = rx;
    o.length = std::min(position, rx.size());
    // The timeout must be tested first, because rx[1] may still hold the code of an earlier reply.
    o.rc = timedOut ? rcTimeout : rx[1] == kNakCode ? rcNak : rx[1] == kCheckErrorCode ? rcChecksumError : rcOk;
    o.readTo = line.read.size();
    out.push_back(o);
  }
  return out;
}

// Whose bytes `frame` is, found as the last run of them read in [from, to).
int OwnerOf(const ModuleLine& line, std::size_t from, std::size_t to, const std::uint8_t* frame,
            std::size_t n) {
  if (to - from < n) return kNoise;
  // Tries the latest start first: with from 10, to 20 and n 6 it goes from 14 down to 10.
  for (std::size_t at = to - n + 1; at-- > from;) {
    bool same = true;
    for (std::size_t k = 0; k < n && same; ++k) same = line.read[at + k].value == frame[k];
    if (!same) continue;
    // A frame pieced together from several exchanges belongs to none of them and counts as noise.
    const int owner = line.read[at].owner;
    for (std::size_t k = 0; k < n; ++k)
      if (line.read[at + k].owner != owner) return kNoise;
    return owner;
  }
  return kNoise;
}

// Stops at the first word that is not two characters starting with a hex digit, so a reason in
// brackets after the bytes ends the list.
std::vector<std::uint8_t> HexBytes(const std::string& line) {
  std::vector<std::uint8_t> bytes;
  std::istringstream in(line);
  std::string word;
  while (in >> word)
    if (word.size() == 2 && std::isxdigit(static_cast<unsigned char>(word[0])))
      bytes.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
    else
      break;
  return bytes;
}

}  // namespace

void RunDifferential(Draw& draw, int exchanges, const std::string& label,
                     DifferentialTally& tally) {
  // All draws are made before either run, so both play the same traffic.
  const Module module = DrawModule(draw);
  const std::vector<Plan> plans = DrawPlans(module, exchanges, draw);
  const std::vector<Outcome> model = RunModel(plans);

  ModuleLine wire(plans);
  SetCommDriver(&wire);
  SetTickSource([&wire] { return wire.now; });
  Line line;
  PlainMemo rxLog, discards;
  line.Io().receiveLog = &rxLog;
  line.Io().discardLog = &discards;
  line.Io().discardReasons = true;  // tells a frame judged from the watch's bytes
  line.Port().Open("COM1", SettingsFromCodes(kBaudCode115200, kDataBitsCode8, kStopBitsCodeOne,
                                             kParityCodeNone));
  ++tally.runs;
  bool lockstep = true;  // no watch yet: the same bytes at the same times as the model's
  const auto fail = [&](std::size_t i, const std::string& what) {
    tally.mismatches.push_back(label + ", exchange " + std::to_string(i) + ": " + what);
  };
  for (std::size_t i = 0; i < plans.size(); ++i) {
    const Plan& p = plans[i];
    ++tally.exchanges;
    const bool clean = line.Rule().Clean();
    // Lockstep is not turned on again, even if the rule later reports clean: after a watch the two
    // runs no longer stand at the same times.
    if (!clean) lockstep = false;
    discards.SetText("");
    const ResultCode rc = line.Send(p.kind, p.request);
    if (std::getenv("CORVANT_DIFF_TRACE")) {
      std::fprintf(stderr, "#%zu %s id %u delay %u cut %zu late %u reply %s-> %s clean %d unc %d rx %s| %s | evidence %s\n", i,
                   InfoFor(p.kind).label, p.id, p.delay, p.cutAt, p.lateBy,
                   HexLine("", p.reply.data(), p.reply.size()).c_str(), ResultName(rc), clean,
                   line.LastUncertain(), HexLine("", line.Rx(), line.RxLength()).c_str(),
                   discards.Text().c_str(), line.Rule().Evidence(p.kind).Text().c_str());
    }
    const std::size_t n = line.RxLength();
    const bool whole = rc == rcOk || rc == rcNak || rc == rcChecksumError;
    if (lockstep) {
      ++tally.compared;
      const Outcome& m = model[i];
      if (rc != m.rc) fail(i, std::string("result ") + ResultName(rc) + ", the model " + ResultName(m.rc));
      if (n != m.length || std::memcmp(line.Rx(), m.rx.data(), kRxBufferSize) != 0)
        fail(i, "the reply buffer differs from the model's");
      continue;
    }
    // After a failure: whose frames were set aside, and whose was taken.
    // The exchange's bytes: those read after its request went out.
    const std::size_t to = wire.read.size();
    const std::size_t start = wire.readAtWrite.at(i);
    std::istringstream lines(discards.Text());
    std::string text;
    bool setAside = false;
    while (std::getline(lines, text)) {
      if (text.rfind("Discarded >> ", 0) != 0) continue;
      // The watch's bytes come with no reason: nothing was taken from them.
      if (text.find("(the late answer") == std::string::npos) continue;
      // 13 is the length of the "Discarded >> " prefix.
      const auto bytes = HexBytes(text.substr(13));
      setAside = true;
      if (OwnerOf(wire, start, to, bytes.data(), bytes.size()) == static_cast<int>(i))
        fail(i, "its own answer was set aside: " + text);
    }
    if (setAside) ++tally.departed;
    if (whole && line.LastUncertain()) ++tally.uncertain;
    if (whole) {
      // A frame of mixed or unknown origin is not held against the Line, nor is another exchange's
      // frame that it marked as uncertain.
      const int owner = OwnerOf(wire, start, to, line.Rx(), n);
      if (owner != static_cast<int>(i) && owner != kNoise && !line.LastUncertain())
        fail(i, "took exchange " + std::to_string(owner) + "'s frame as certain");
    }
    // An answer that came whole within its limit, with nothing else on the
    // line from the request on, is taken.
    const std::uint32_t answerEnd = wire.writeAt.at(i) + 2 + p.delay;
    bool alone = true;
    for (std::size_t k = start; k < to; ++k)
      if (wire.read[k].owner != static_cast<int>(i) && wire.read[k].at <= answerEnd) alone = false;
    // Strictly below the limit, which leaves the boundary out: with a limit of 500, a delay of 497
    // is checked and 498 is not.
    if (alone && !p.reply.empty() && p.cutAt == 0 && p.delay + 2 < InfoFor(p.kind).replyLimitMs) {
      if (!whole)
        fail(i, std::string("its answer came in time and alone, yet ") + ResultName(rc));
      else if (n != p.reply.size() || !std::equal(p.reply.begin(), p.reply.end(), line.Rx()))
        fail(i, "took another frame than its answer, which came in time and alone");
    }
  }
  // The port closes while its driver is still installed; the tick source and driver must then go,
  // as both refer to the local wire.
  line.Port().Close();
  SetTickSource({});
  SetCommDriver(nullptr);
}

}  // namespace corvant::test
