/*
 * Reads fault specs from text and applies the active faults to a reply. ReshapeReply works on the
 * frame's meaning: it changes the code and data and builds the frame anew. PlanLine works on raw
 * bytes and time: it cuts, prefixes, splits and delays what goes on the line. Both get the active
 * faults as a list and keep no state, so the same input gives the same result.
 */
#include "tools/sim/faults.h"

#include <algorithm>
#include <charconv>

#include "tools/sim/protocol.h"

namespace corvant::sim {
namespace {

struct KindInfo {
  FaultKind kind;
  const char* name;
  int args;  // how many arguments it takes at most
};

// Each kind a Fault can carry needs a row, since FaultText uses Find's result without a null
// check. A kind that takes arguments also needs a case in InRange, whose default refuses without
// giving a reason.
const KindInfo kKinds[] = {
    {FaultKind::Silent, "silent", 0},     {FaultKind::Nak, "nak", 0},
    {FaultKind::CheckError, "checkerror", 0}, {FaultKind::Delay, "delay", 1},
    {FaultKind::Stray, "stray", 1},       {FaultKind::Split, "split", 2},
    {FaultKind::Short, "short", 1},       {FaultKind::Length, "length", 1},
    {FaultKind::Oversize, "oversize", 1}, {FaultKind::Garbage, "garbage", 1},
    {FaultKind::HangUp, "hangup", 1},
};

const KindInfo* Find(FaultKind kind) {
  for (const auto& k : kKinds)
    if (k.kind == kind) return &k;
  return nullptr;
}

// Unsigned, so from_chars refuses a minus sign; 4294967296 overflows and is refused too.
std::optional<std::uint32_t> Number(std::string_view text) {
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

// Upper bounds keep every fault's cost bounded: a minute of delay, a frame's
// worth of noise.
bool InRange(FaultKind kind, int index, std::uint32_t v, std::string* error) {
  std::uint32_t lo = 0, hi = 0;
  switch (kind) {
    case FaultKind::Delay: lo = 0; hi = 60000; break;
    case FaultKind::Stray: case FaultKind::Garbage: lo = 1; hi = 1024; break;
    case FaultKind::Split:
      if (index == 0) { lo = 2; hi = 260; } else { lo = 0; hi = 10000; }
      break;
    case FaultKind::Short: lo = 1; hi = 260; break;
    case FaultKind::Length: case FaultKind::Oversize: lo = 0; hi = 255; break;
    case FaultKind::HangUp: lo = 0; hi = 260; break;
    default: return false;
  }
  if (v >= lo && v <= hi) return true;
  if (error)
    *error = std::string(Find(kind)->name) + ": " + std::to_string(v) + " is outside " +
             std::to_string(lo) + ".." + std::to_string(hi);
  return false;
}

// The first match wins when a kind is active twice. On a miss, out is left as it was and may still
// point to an earlier fault, so read it only after true.
bool Has(const std::vector<Fault>& active, FaultKind kind, const Fault** out = nullptr) {
  for (const auto& f : active)
    if (f.kind == kind) {
      if (out) *out = &f;
      return true;
    }
  return false;
}

// Leftover bytes as a line might carry after a reset: nothing that starts
// a frame, but the values the receiver must not mistake for one.
const std::uint8_t kStrayPattern[] = {0x00, 0xFF, 0x41, 0x03, 0x15, 0x82, 0x0D, 0x0A};

}  // namespace

// The defaults quoted here are the value_or numbers in ReshapeReply and PlanLine; change both
// together.
const char* const kFaultHelp =
    "  silent             no reply\n"
    "  nak                reply with NAK (byte 1 = 0x15)\n"
    "  checkerror         reply with a check error (byte 1 = 0x82)\n"
    "  delay[:MS]         reply after MS milliseconds (default 2000)\n"
    "  stray[:N]          N leftover bytes before STX (default 3)\n"
    "  split[:P[:MS]]     reply in P pieces, MS apart (default 3, 50)\n"
    "  short[:N]          reply missing its last N bytes (default 1)\n"
    "  length[:L]         reply with length byte L, data cut or padded (default one more)\n"
    "  oversize[:L]       reply with length byte L and all L data bytes (default 255)\n"
    "  garbage[:N]        N random bytes, never STX, before STX (default 32)\n"
    "  hangup[:N]         send N bytes of the reply, then drop the line (default half)\n";

// "split:3:50" becomes the parts split, 3 and 50. An argument left out stays unset, and its
// default is filled in where the fault is applied. Here error may be null.
std::optional<Fault> ParseFault(std::string_view text, std::string* error) {
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  for (;;) {
    const auto colon = text.find(':', pos);
    parts.push_back(text.substr(pos, colon == std::string_view::npos ? colon : colon - pos));
    if (colon == std::string_view::npos) break;
    pos = colon + 1;
  }
  const KindInfo* info = nullptr;
  for (const auto& k : kKinds)
    if (parts[0] == k.name) info = &k;
  if (!info) {
    if (error) *error = "unknown fault '" + std::string(parts[0]) + "'";
    return std::nullopt;
  }
  // The cap, at most 2 in the table, also keeps a third argument from overwriting arg2 below.
  if (static_cast<int>(parts.size()) - 1 > info->args) {
    if (error) *error = std::string(info->name) + " takes at most " + std::to_string(info->args) +
                        " argument(s)";
    return std::nullopt;
  }
  Fault fault;
  fault.kind = info->kind;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const auto v = Number(parts[i]);
    if (!v) {
      if (error) *error = std::string(info->name) + ": '" + std::string(parts[i]) +
                          "' is not a number";
      return std::nullopt;
    }
    if (!InRange(info->kind, static_cast<int>(i) - 1, *v, error)) return std::nullopt;
    (i == 1 ? fault.arg : fault.arg2) = *v;
  }
  return fault;
}

std::optional<std::uint32_t> ParseFaultCount(std::string_view text, std::string* error) {
  if (text == "next") return 1u;
  if (text == "always") return kAlways;
  const auto v = Number(text);
  // kAlways is a reserved value, so a typed number that reaches it is refused instead of turning
  // into "always".
  if (v && *v >= 1 && *v < kAlways) return v;
  if (error) *error = "count '" + std::string(text) + "' is not next, always or a positive number";
  return std::nullopt;
}

std::string FaultText(const Fault& fault) {
  std::string text = Find(fault.kind)->name;
  if (fault.arg) text.append(":").append(std::to_string(*fault.arg));
  if (fault.arg2) text.append(":").append(std::to_string(*fault.arg2));
  return text;
}

std::string CountText(std::uint32_t count) {
  if (count == kAlways) return "always";
  if (count == 1) return "next";
  return "next " + std::to_string(count);
}

// Code is byte 1, and the data lies between three leading and two closing bytes. Only code and
// data go to BuildFrame; the other bytes of the input are not carried over.
Frame ReshapeReply(const Frame& reply, const std::vector<Fault>& active) {
  // Five bytes is a frame with no data; with fewer, the data range would end before it begins.
  if (reply.size() < 5) return reply;
  std::uint8_t code = reply[1];
  std::vector<std::uint8_t> data(reply.begin() + 3, reply.end() - 2);
  if (Has(active, FaultKind::Nak)) {
    code = kNakCode;
    data.resize(1);  // the address byte only, as a refusal carries
  } else if (Has(active, FaultKind::CheckError)) {
    code = kCheckErrorCode;
    data.resize(1);
  }
  const Fault* f = nullptr;
  std::optional<std::uint32_t> length;
  // Oversize wins over length when both are active. The default for length counts the data as it
  // now stands: after a NAK has cut it to 1 byte, the length is 2.
  if (Has(active, FaultKind::Oversize, &f)) length = f->arg.value_or(255);
  else if (Has(active, FaultKind::Length, &f))
    length = f->arg.value_or(std::min<std::uint32_t>(static_cast<std::uint32_t>(data.size()) + 1, 255));
  if (length) {
    // Padding counts up, so a test can tell every byte of a long frame arrived.
    for (std::size_t i = data.size(); i < *length; ++i) data.push_back(static_cast<std::uint8_t>(i));
    // This does the cutting: 10 bytes with length 4 skip the padding loop and lose 6 here.
    data.resize(*length);
  }
  return BuildFrame(code, data);
}

// The order of steps decides how faults combine. Short cuts the reply before noise goes in front,
// so it loses reply bytes and not noise; silent then drops the noise as well, and hang-up and
// split see what is left.
LinePlan PlanLine(const Frame& line, const std::vector<Fault>& active, std::uint32_t seed) {
  LinePlan plan;
  Frame bytes = line;
  const Fault* f = nullptr;
  if (Has(active, FaultKind::Short, &f))
    bytes.resize(bytes.size() - std::min<std::size_t>(f->arg.value_or(1), bytes.size()));
  Frame prefix;
  if (Has(active, FaultKind::Stray, &f))
    for (std::uint32_t i = 0; i < f->arg.value_or(3); ++i)
      prefix.push_back(kStrayPattern[i % sizeof kStrayPattern]);
  if (Has(active, FaultKind::Garbage, &f)) {
    std::uint32_t x = seed * 2654435761u + 1u;  // xorshift32 needs a nonzero state
    // From zero, xorshift would yield zero for ever.
    if (x == 0) x = 1;
    // Only kept bytes are counted, so skipping a start byte does not shorten the noise.
    for (std::uint32_t i = 0; i < f->arg.value_or(32);) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      const auto b = static_cast<std::uint8_t>(x);
      if (b == kStx) continue;  // a start byte would turn noise into a frame
      prefix.push_back(b);
      ++i;
    }
  }
  bytes.insert(bytes.begin(), prefix.begin(), prefix.end());
  if (Has(active, FaultKind::Silent)) bytes.clear();
  if (Has(active, FaultKind::HangUp, &f)) {
    // Noise counts towards the limit, but the default is half of the original line: 8 bytes with 3
    // stray ones in front send 4, of which 1 is reply.
    bytes.resize(std::min<std::size_t>(f->arg.value_or(static_cast<std::uint32_t>(line.size() / 2)),
                                       bytes.size()));
    plan.hangUp = true;
  }
  std::uint32_t pieces = 1, gap = 0;
  if (Has(active, FaultKind::Split, &f)) {
    // Never more pieces than bytes, so no piece is empty.
    pieces = std::min<std::uint32_t>(f->arg.value_or(3),
                                     std::max<std::uint32_t>(1, static_cast<std::uint32_t>(bytes.size())));
    gap = f->arg2.value_or(50);
  }
  if (!bytes.empty()) {
    for (std::size_t i = 0; i < pieces; ++i) {
      // Scaling i spreads the remainder without a gap or overlap: 10 bytes in 3 pieces are cut at
      // 0, 3, 6 and 10.
      const std::size_t from = i * bytes.size() / pieces;
      const std::size_t to = (i + 1) * bytes.size() / pieces;
      Piece p;
      p.pauseMs = i == 0 ? 0 : gap;
      p.bytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                     bytes.begin() + static_cast<std::ptrdiff_t>(to));
      plan.pieces.push_back(std::move(p));
    }
  }
  // The empty piece also gives a delay something to act on before the drop; a silent reply without
  // hang-up has no piece and so no delay.
  if (plan.pieces.empty() && plan.hangUp) plan.pieces.push_back({});  // drop with nothing sent
  if (Has(active, FaultKind::Delay, &f) && !plan.pieces.empty())
    plan.pieces.front().pauseMs += f->arg.value_or(2000);
  return plan;
}

}  // namespace corvant::sim
