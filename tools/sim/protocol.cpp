/*
 * Plays the display sets' side of the serial protocol and bends the replies to the habits of other
 * modules. FrameReader gathers bytes into one request frame at a time; AnswerRequest picks the
 * sets addressed, checks the frame, then refuses it or lets each set change its state and reply.
 * Dress rewrites one such plain reply by a Personality, which is read from text or drawn from a
 * seed. Collide mixes the replies of several sets into one run of bytes.
 */
#include "tools/sim/protocol.h"

#include <algorithm>
#include <bitset>
#include <charconv>
#include <initializer_list>

namespace corvant::sim {
namespace {

// The form of address byte a command goes by: global, global with a board number in the low
// nibble, or plain. Any takes the board or plain form, so an unknown command still reaches its set
// and is refused there instead of meeting silence.
enum class Form { Global, Board, Plain, Any };

bool Known(std::uint8_t code) {
  switch (code) {
    case kCmdPowerOn: case kCmdPowerOff: case kCmdVersion: case kCmdNetwork:
    case kCmdNetworkDefault: case kCmdMac: case kCmdAdjustSet: case kCmdAdjustGet:
    case kCmdFactoryMode:
      return true;
    default:
      return false;
  }
}

Form FormOf(std::uint8_t code) {
  switch (code) {
    case kCmdVersion: case kCmdNetwork: case kCmdNetworkDefault: case kCmdMac:
      return Form::Global;
    case kCmdAdjustSet: case kCmdAdjustGet:
      return Form::Board;
    case kCmdPowerOn: case kCmdPowerOff: case kCmdFactoryMode:
      return Form::Plain;
    default:
      return Form::Any;
  }
}

// For ID 1, 0x19 passes as a board address, since only the high nibble counts here; Refusal then
// turns board 9 down with a NAK.
bool Names(const DisplaySet& set, std::uint8_t address, Form form) {
  const bool global = address == GlobalAddress(set.id);
  // The board nibble is judged later: a bad board is refused, not ignored.
  const bool board = (address & 0xF0) == GlobalAddress(set.id);
  const bool plain = address == PlainAddress(set.id);
  switch (form) {
    case Form::Global: return global;
    case Form::Board: return board;
    case Form::Plain: return plain;
    case Form::Any: return board || plain;
  }
  return false;
}

bool IsPower(std::uint8_t code) { return code == kCmdPowerOn || code == kCmdPowerOff; }

// Reads the check byte at 3 + n, so the frame size must already fit its length byte; AnswerRequest
// sees to that. Factory mode carries an XOR of the bytes before the check, the other checked
// commands a sum over the same bytes.
bool CheckHolds(const Frame& f) {
  const std::size_t n = f[2];
  if (f.back() != kEtx) return false;
  if (IsPower(f[1])) return true;  // nothing to check but the framing
  const std::uint8_t sent = f[3 + n];
  if (f[1] == kCmdFactoryMode) {
    std::uint8_t x = 0;
    for (std::size_t i = 0; i < 3 + n; ++i) x ^= f[i];
    return x == sent;
  }
  return SumCheck(f.data(), 3 + n) == sent;
}

// Boards 1 to 4 take a de level of 0 to 3, the others an eq level of 0 to 7, and the level a board
// does not use has to be 0.
bool LevelsFit(std::uint8_t board, std::uint8_t eq, std::uint8_t de) {
  if (board <= 4) return de <= 3 && eq == 0;
  return eq <= 7 && de == 0;
}

// Why a well-checked request to this chain is refused; empty when it is not.
std::string Refusal(const Frame& f) {
  const std::uint8_t code = f[1];
  const std::uint8_t n = f[2];
  switch (code) {
    case kCmdVersion: case kCmdNetworkDefault: case kCmdMac: case kCmdAdjustGet:
      if (n != 1) return "wrong length";
      break;
    case kCmdNetwork:
      // A get is the address and 0x00. A set has 23 data bytes: the address, 0x01, the 20 octets
      // Serve copies from f[5] to f[24], and one more that is not stored.
      if (!(n == 2 && f[4] == 0x00) && !(n == 0x17 && f[4] == 0x01))
        return "wrong length or get/set byte";
      break;
    case kCmdAdjustSet:
      if (n != 3) return "wrong length";
      break;
    case kCmdPowerOn: case kCmdPowerOff:
      if (n != 2 || f[4] != 0x01) return "wrong length or payload";
      break;
    case kCmdFactoryMode:
      if (n != 2 || f[4] != 0x02) return "wrong length or payload";
      break;
    default:
      return "unknown command";
  }
  if (code == kCmdAdjustSet || code == kCmdAdjustGet) {
    const std::uint8_t board = f[3] & 0x0F;
    if (board < 1 || board > kBoards) return "board outside 1-8";
    if (code == kCmdAdjustSet && !LevelsFit(board, f[4], f[5])) return "level outside its table";
  }
  return {};
}

// Carries out a request and builds its reply, which starts with the address as it was sent.
// Nothing is tested again: the board index and the offsets into `f` hold only because Refusal has
// settled board and length.
Frame Serve(DisplaySet& set, const Frame& f) {
  const std::uint8_t code = f[1];
  const std::uint8_t address = f[3];
  std::vector<std::uint8_t> data{address};
  switch (code) {
    case kCmdVersion:
      // The address takes one of the 255 bytes that L can count, which leaves 254 for the version.
      data.insert(data.end(), set.version.begin(),
                  set.version.begin() +
                      static_cast<std::ptrdiff_t>(std::min<std::size_t>(set.version.size(), 254)));
      break;
    case kCmdNetwork:
      if (f[4] == 0x01) {
        std::copy(f.begin() + 5, f.begin() + 25, set.network.begin());
      } else {
        data.insert(data.end(), set.network.begin(), set.network.end());
      }
      break;
    case kCmdNetworkDefault:
      set.network = DefaultNetwork();
      break;
    case kCmdMac:
      data.insert(data.end(), set.mac.begin(), set.mac.end());
      break;
    case kCmdAdjustSet: {
      // Boards count from 1 on the line and from 0 in the array: address 0x13 means boards[2].
      BoardLevels& levels = set.boards[(address & 0x0F) - 1u];
      levels = {f[4], f[5]};
      data.push_back(levels.eq);
      data.push_back(levels.de);
      break;
    }
    case kCmdAdjustGet: {
      const BoardLevels& levels = set.boards[(address & 0x0F) - 1u];
      data.push_back(levels.eq);
      data.push_back(levels.de);
      break;
    }
    case kCmdPowerOn: case kCmdPowerOff:
      set.powerOn = code == kCmdPowerOn;
      break;
    case kCmdFactoryMode:
      set.factoryMode = true;
      break;
    default:
      break;
  }
  return BuildFrame(code, data);
}

}  // namespace

NetworkOctets DefaultNetwork() {
  return {192, 168, 0, 10, 255, 255, 255, 0, 192, 168, 0, 1, 8, 8, 8, 8, 8, 8, 4, 4};
}

// The first octet, 0x02, marks a locally administered address. The place in the chain tells apart
// sets given the same ID: ID 1 at positions 0 and 1 ends in 01 01 and 01 02.
Mac DefaultMac(std::uint8_t id, std::size_t position) {
  return {0x02, 0x43, 0x56, 0x00, id, static_cast<std::uint8_t>(position + 1)};
}

std::vector<DisplaySet> MakeChain(const std::vector<std::uint8_t>& ids) {
  std::vector<DisplaySet> sets;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    DisplaySet set;
    set.id = ids[i];
    set.mac = DefaultMac(ids[i], i);
    set.network = DefaultNetwork();
    sets.push_back(set);
  }
  return sets;
}

// CalcChecksum counts at most 255 bytes, and an oversize reply has 258 before
// its check. The end-around-carry sum is associative, so the check of the
// whole is the check of the parts' sums (each part's sum is its check inverted).
std::uint8_t SumCheck(const std::uint8_t* data, std::size_t count) {
  std::size_t done = std::min<std::size_t>(count, 255);
  std::uint8_t check = CalcChecksum(data, static_cast<std::uint8_t>(done));
  // For 258 bytes, the first 255 are summed above and this runs once for the other 3. Inverting
  // both checks gives back the sums, and CalcChecksum over those two bytes adds them and inverts
  // the result.
  while (done < count) {
    const std::size_t part = std::min<std::size_t>(count - done, 255);
    const std::uint8_t sums[2] = {
        static_cast<std::uint8_t>(~check),
        static_cast<std::uint8_t>(~CalcChecksum(data + done, static_cast<std::uint8_t>(part)))};
    check = CalcChecksum(sums, 2);
    done += part;
  }
  return check;
}

// Data past 255 bytes is cut, because L is one byte, so a frame has at most 260 bytes. The check
// covers everything from STX to the last data byte.
Frame BuildFrame(std::uint8_t code, const std::vector<std::uint8_t>& data) {
  const std::size_t l = std::min<std::size_t>(data.size(), 255);
  Frame f;
  f.reserve(l + 5);
  f.push_back(kStx);
  f.push_back(code);
  f.push_back(static_cast<std::uint8_t>(l));
  f.insert(f.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(l));
  f.push_back(SumCheck(f.data(), f.size()));
  f.push_back(kEtx);
  return f;
}

// Power requests have no check byte: n = 2 makes 6 bytes for power and 7 for a network get. This
// holds for requests only, since BuildFrame gives power replies a check byte too.
std::size_t RequestFrameSize(std::uint8_t code, std::uint8_t n) {
  return IsPower(code) ? n + 4u : n + 5u;
}

// True on the byte that completes a frame. The next call drops that frame before it looks at its
// own byte, so the frame must be used before more is fed.
bool FrameReader::Feed(std::uint8_t b) {
  if (complete_) {
    frame_.clear();
    complete_ = false;
  }
  if (frame_.empty()) {
    if (b != kStx) {
      ++skipped_;
      if (skippedShown_.size() < 16) skippedShown_.push_back(b);
      return false;
    }
    frame_.push_back(b);
    return false;
  }
  frame_.push_back(b);
  // The third byte is L, the first moment the whole size is known. Inside a frame an STX is
  // ordinary data, so a frame whose announced bytes never come is given up only by Reset.
  if (frame_.size() == 3) need_ = RequestFrameSize(frame_[1], b);
  if (frame_.size() >= 3 && frame_.size() >= need_) complete_ = true;
  return complete_;
}

// Drops a half-read frame but keeps the tally of skipped bytes, which TakeSkipped hands over and
// clears.
void FrameReader::Reset() {
  frame_.clear();
  complete_ = false;
}

std::size_t FrameReader::TakeSkipped(std::vector<std::uint8_t>* shown) {
  const std::size_t n = skipped_;
  if (shown) *shown = skippedShown_;
  skipped_ = 0;
  skippedShown_.clear();
  return n;
}

// `sets` and `replies` in the answer go in pairs, in chain order; when nothing is to be sent both
// stay empty and `note` says why. The tests ask who is meant, then whether the frame arrived
// whole, then whether it makes sense, and no set changes before all have passed.
Answer AnswerRequest(std::vector<DisplaySet>& sets, const Frame& f) {
  Answer a;
  if (f.size() < 4 || f[0] != kStx || f.size() != RequestFrameSize(f[1], f[2])) {
    a.note = "not a frame";
    return a;
  }
  // Without data, f[3] would be the check byte or ETX and could pass for an address.
  if (f[2] == 0) {
    a.note = "no address byte";
    return a;
  }
  const Form form = Known(f[1]) ? FormOf(f[1]) : Form::Any;
  for (std::size_t i = 0; i < sets.size(); ++i)
    if (Names(sets[i], f[3], form)) a.sets.push_back(i);
  if (a.sets.empty()) {
    a.note = "no set on the chain answers to this address";
    return a;
  }
  // Comes before Refusal, so an unknown command with a bad check is answered with a check error,
  // not a NAK.
  if (!CheckHolds(f)) {
    a.note = "check error";
    for (std::size_t i = 0; i < a.sets.size(); ++i)
      a.replies.push_back(BuildFrame(kCheckErrorCode, {f[3]}));
    return a;
  }
  if (std::string why = Refusal(f); !why.empty()) {
    a.note = "NAK: " + why;
    for (std::size_t i = 0; i < a.sets.size(); ++i)
      a.replies.push_back(BuildFrame(kNakCode, {f[3]}));
    return a;
  }
  for (const std::size_t i : a.sets) a.replies.push_back(Serve(sets[i], f));
  return a;
}

namespace {

// splitmix64: the same seed gives the same draws on every platform, which
// the standard distributions do not promise.
class Draws {
 public:
  explicit Draws(std::uint64_t seed) : x_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (x_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::uint32_t Below(std::uint32_t n) { return static_cast<std::uint32_t>(Next() % n); }
  std::uint8_t Byte() { return static_cast<std::uint8_t>(Next()); }

 private:
  std::uint64_t x_;
};

using KindSet = std::bitset<kRequestKinds>;

// By Request: the names the command-line tool gives these commands.
constexpr const char* kKindNames[kRequestKinds] = {
    "power-on", "power-off", "version", "get-ip", "set-ip",
    "default-ip", "mac", "adjust-set", "adjust-get", "factory-mode"};
// Indexed by Request like the names above, so both tables follow its order. Getting and setting
// the network share one code; KindOf tells them apart by a data byte.
constexpr std::uint8_t kKindCodes[kRequestKinds] = {
    kCmdPowerOn, kCmdPowerOff, kCmdVersion, kCmdNetwork, kCmdNetwork,
    kCmdNetworkDefault, kCmdMac, kCmdAdjustSet, kCmdAdjustGet, kCmdFactoryMode};

KindSet Kinds(std::initializer_list<Request> kinds) {
  KindSet set;
  for (const Request r : kinds) set.set(static_cast<std::size_t>(r));
  return set;
}

struct Group {
  const char* name;
  KindSet kinds;
};
const Group kGroups[] = {
    {"power", Kinds({Request::PowerOn, Request::PowerOff})},
    {"adjust", Kinds({Request::AdjustSet, Request::AdjustGet})},
    {"writes", Kinds({Request::NetworkSet, Request::NetworkDefault, Request::AdjustSet})},
};

// Shapes real modules showed in trials, each a run of items.
struct Shape {
  const char* name;
  const char* items;
};
// The items go through ApplyItems like typed text. In ack-writes the last comma continues the
// kinds of bare-data, so default-ip is a kind there, not an item of its own.
constexpr Shape kShapes[] = {
    {"ack-writes", "ack-code=writes,bare-data=set-ip,default-ip"},
    {"board-global-address", "global-address=adjust"},
    {"power-plain", "global-address=power,check-none=power"},
    {"factory-xor", "check-xor=factory-mode"},
};

// The nullopt is how ApplyItems learns that an item starts something new, so a trait or shape must
// not share a name with a kind or group.
std::optional<KindSet> KindsNamed(std::string_view name) {
  for (std::size_t k = 0; k < kRequestKinds; ++k)
    if (name == kKindNames[k]) return KindSet().set(k);
  for (const auto& g : kGroups)
    if (name == g.name) return g.kinds;
  return std::nullopt;
}

// Each trait is one independent part of a shape, named by one word per value.
enum class Trait { Code, Address, Data, Check, End, RefusalClose, Noise };
// PersonalityText writes the traits in this order and sees no others, so a new Trait has to be
// added here too.
constexpr Trait kTraits[] = {Trait::Code, Trait::Address, Trait::Data, Trait::Check,
                             Trait::End,  Trait::RefusalClose, Trait::Noise};

std::string HexByte(std::uint8_t b) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[b >> 4], kDigits[b & 0x0F]};
}

std::optional<std::uint8_t> ParseHexByte(std::string_view text) {
  unsigned v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 16);
  if (text.empty() || text.size() > 2 || ec != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return static_cast<std::uint8_t>(v);
}

// The reverse of ApplyWord. PersonalityText compares shapes by these words, so two values of one
// trait must never share a word. Code 06 comes out as ack-code even when it was given as code:06.
std::string WordOf(const ReplyShape& s, Trait t) {
  switch (t) {
    case Trait::Code:
      if (!s.code) return "own-code";
      return *s.code == kAckCode ? "ack-code" : "code:" + HexByte(*s.code);
    case Trait::Address:
      switch (s.address) {
        case ReplyShape::Address::Echo: return "echo-address";
        case ReplyShape::Address::Global: return "global-address";
        case ReplyShape::Address::Fixed:
          return s.fixedAddress == 0 ? "fixed-address" : "fixed-address:" + HexByte(s.fixedAddress);
      }
      break;
    case Trait::Data: return s.bareData ? "bare-data" : "full-data";
    case Trait::Check:
      switch (s.check) {
        case ReplyShape::Check::Sum: return "check-sum";
        case ReplyShape::Check::Xor: return "check-xor";
        case ReplyShape::Check::None: return "check-none";
        case ReplyShape::Check::Absent: return "check-absent";
      }
      break;
    case Trait::End: return s.noEtx ? "no-etx" : "etx";
    case Trait::RefusalClose: return s.nakAnyClose ? "nak-any-close" : "nak-plain-close";
    case Trait::Noise: return s.noise ? "noise" : "no-noise";
  }
  return {};
}

// Sets the trait `word` names. False when it names none; then `error` says
// what is wrong with its value, or stays empty for a word we do not know.
bool ApplyWord(std::string_view word, ReplyShape& s, std::string* error) {
  using A = ReplyShape::Address;
  using C = ReplyShape::Check;
  // True as soon as the head matches, even with a bad value; `*out` is then empty, and the
  // branches below return false with the shape untouched.
  const auto valued = [&](std::string_view head, std::optional<std::uint8_t>* out) {
    if (word.substr(0, head.size()) != head) return false;
    *out = ParseHexByte(word.substr(head.size()));
    if (!*out && error) *error = "'" + std::string(word) + "': give a byte in hex, e.g. " +
                                 std::string(head) + "31";
    return true;
  };
  const auto address = [&](A a, std::uint8_t fixed) {
    // The byte is set with every mode, 0 for those that do not use it, so a value from an earlier
    // fixed-address item does not linger.
    s.address = a;
    s.fixedAddress = fixed;
  };
  std::optional<std::uint8_t> byte;
  if (word == "own-code") {
    s.code.reset();
  } else if (word == "ack-code") {
    s.code = kAckCode;
  } else if (valued("code:", &byte)) {
    if (!byte) return false;
    s.code = *byte;
  } else if (word == "echo-address") {
    address(A::Echo, 0);
  } else if (word == "global-address") {
    address(A::Global, 0);
  } else if (word == "fixed-address") {
    address(A::Fixed, 0);
  } else if (valued("fixed-address:", &byte)) {
    if (!byte) return false;
    address(A::Fixed, *byte);
  } else if (word == "full-data" || word == "bare-data") {
    s.bareData = word == "bare-data";
  } else if (word == "check-sum") {
    s.check = C::Sum;
  } else if (word == "check-xor") {
    s.check = C::Xor;
  } else if (word == "check-none") {
    s.check = C::None;
  } else if (word == "check-absent") {
    s.check = C::Absent;
  } else if (word == "etx" || word == "no-etx") {
    s.noEtx = word == "no-etx";
  } else if (word == "nak-plain-close" || word == "nak-any-close") {
    s.nakAnyClose = word == "nak-any-close";
  } else if (word == "no-noise" || word == "noise") {
    s.noise = word == "noise";
  } else {
    return false;
  }
  return true;
}

// Kinds as names, a group where all of it is meant.
std::string KindList(const KindSet& set) {
  std::string text;
  const auto add = [&](const char* name) { text += (text.empty() ? "" : ",") + std::string(name); };
  KindSet covered;
  for (const auto& g : kGroups) {
    // A group is named when the set holds all of it and it adds a kind not covered yet:
    // adjust-set, adjust-get, set-ip and default-ip come out as "adjust,writes".
    if ((g.kinds & ~set).none() && (g.kinds & ~covered).any()) {
      add(g.name);
      covered |= g.kinds;
    }
  }
  for (std::size_t k = 0; k < kRequestKinds; ++k)
    if (set[k] && !covered[k]) add(kKindNames[k]);
  return text;
}

// Reads items from left to right into `p`, so later ones win; on failure `p` may be half changed.
// A comma separates items but also the kinds of one trait, so TRAIT=KINDS is held back until an
// item that is not a kind, or the end. In "bare-data=set-ip,default-ip,noise", bare-data is
// applied to both kinds when noise is reached, and noise then goes to every shape.
bool ApplyItems(Personality& p, std::string_view text, std::string* error) {
  const auto fail = [&](std::string why) {
    if (error) *error = std::move(why);
    return false;
  };
  // A trait word waiting for the kinds that may follow it.
  std::string_view word;
  KindSet kinds;
  // A word is held only after isTrait accepted it, so ApplyWord cannot fail here. With nothing
  // held, no kind is set and this does nothing.
  const auto flush = [&] {
    for (std::size_t k = 0; k < kRequestKinds; ++k)
      if (kinds[k]) ApplyWord(word, p.kinds[k], nullptr);
    word = {};
    kinds.reset();
  };
  const auto isTrait = [&](std::string_view w) {
    ReplyShape scratch;
    std::string why;
    if (ApplyWord(w, scratch, &why)) return true;
    fail(why.empty() ? "'" + std::string(w) + "' is not a module trait" : why);
    return false;
  };
  if (text.empty()) return true;
  for (;;) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    if (const auto more = KindsNamed(item)) {
      if (word.empty())
        return fail("'" + std::string(item) + "' is a kind of request: write TRAIT=KINDS");
      kinds |= *more;
    } else {
      // The held trait goes in before this item is acted on; otherwise an earlier item could
      // overwrite a later one.
      flush();
      const Shape* shape = nullptr;
      for (const auto& s : kShapes)
        if (item == s.name) shape = &s;
      if (const std::size_t eq = item.find('='); eq != std::string_view::npos) {
        const auto first = KindsNamed(item.substr(eq + 1));
        if (!first)
          return fail("'" + std::string(item.substr(eq + 1)) + "' is not a kind of request");
        if (!isTrait(item.substr(0, eq))) return false;
        word = item.substr(0, eq);
        kinds = *first;
      } else if (shape) {
        if (!ApplyItems(p, shape->items, error)) return false;
      } else if (item.substr(0, 7) == "random:") {
        std::uint64_t seed = 0;
        const std::string_view n = item.substr(7);
        const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), seed);
        if (n.empty() || ec != std::errc() || end != n.data() + n.size())
          return fail("'" + std::string(item) + "': random takes a seed, e.g. random:7");
        // Replaces the whole personality: "noise,random:7" equals "random:7", while
        // "random:7,noise" keeps the noise.
        p = RandomPersonality(seed);
      } else if (item != "plain") {
        if (!isTrait(item)) return false;
        // A lone trait also reaches the replies to codes outside the table, which TRAIT=KINDS
        // cannot touch.
        for (auto& s : p.kinds) ApplyWord(item, s, nullptr);
        ApplyWord(item, p.other, nullptr);
      }
    }
    if (comma == std::string_view::npos) break;
    text = text.substr(comma + 1);
  }
  flush();
  return true;
}

// The global form of the set a request names, whichever form it came in:
// 0x10 for ID 1 from 0x01, 0x10 or 0x11.
std::uint8_t GlobalForm(std::uint8_t address) {
  return static_cast<std::uint8_t>(address <= 0x0F ? address << 4 : address & 0xF0);
}

}  // namespace

std::optional<Request> KindOf(const Frame& request) {
  if (request.size() < 2) return std::nullopt;
  switch (request[1]) {
    case kCmdPowerOn: return Request::PowerOn;
    case kCmdPowerOff: return Request::PowerOff;
    case kCmdVersion: return Request::Version;
    case kCmdNetwork:
      // With L = 1, byte 4 is the check and might happen to be 0x01, so L has to be at least 2
      // before it counts as the get/set byte. Other frames under this code are taken as a get.
      return request.size() > 4 && request[2] >= 2 && request[4] == 0x01 ? Request::NetworkSet
                                                                         : Request::NetworkGet;
    case kCmdNetworkDefault: return Request::NetworkDefault;
    case kCmdMac: return Request::Mac;
    case kCmdAdjustSet: return Request::AdjustSet;
    case kCmdAdjustGet: return Request::AdjustGet;
    case kCmdFactoryMode: return Request::FactoryMode;
    default: return std::nullopt;
  }
}

std::optional<Personality> ParsePersonality(std::string_view text, std::string* error) {
  Personality p;
  if (!ApplyItems(p, text, error)) return std::nullopt;
  return p;
}

// Per trait: the value of replies to codes outside the table alone (it is
// what a lone word also gives every kind), then each other value with the
// kinds that have it. No two items touch one trait of one kind, so the
// order of the items does not matter when they are read back.
std::string PersonalityText(const Personality& p) {
  std::string text;
  const auto add = [&](const std::string& item) { text += (text.empty() ? "" : ",") + item; };
  const ReplyShape plain;
  for (const Trait t : kTraits) {
    const std::string base = WordOf(p.other, t);
    if (base != WordOf(plain, t)) add(base);
    // Starting with the base word passes over the kinds that share it. With ack-code on set-ip and
    // default-ip alone, the base own-code is not written and the result is
    // "ack-code=set-ip,default-ip".
    std::vector<std::string> done{base};
    for (std::size_t k = 0; k < kRequestKinds; ++k) {
      const std::string w = WordOf(p.kinds[k], t);
      if (std::find(done.begin(), done.end(), w) != done.end()) continue;
      done.push_back(w);
      KindSet set;
      for (std::size_t j = k; j < kRequestKinds; ++j)
        if (WordOf(p.kinds[j], t) == w) set.set(j);
      add(w + "=" + KindList(set));
    }
  }
  return text.empty() ? "plain" : text;
}

// A seed keeps its meaning only while the draws keep their number and order: one added, dropped or
// moved changes what random:N gives from there on. The last round, k == kRequestKinds, fills the
// shape for codes outside the table.
Personality RandomPersonality(std::uint64_t seed) {
  Draws d(seed);
  Personality p;
  for (std::size_t k = 0; k <= kRequestKinds; ++k) {
    const bool known = k < kRequestKinds;
    ReplyShape& s = known ? p.kinds[k] : p.other;
    // Of ten values, 0 to 5 keep the own code, 6 and 7 give ack-code, and 8 and 9 borrow a code
    // from the table.
    const std::uint32_t code = d.Below(10);
    if (code >= 8) {
      // Another kind's code, as trials saw writes answered under a query's.
      std::uint8_t c = 0;
      do c = kKindCodes[d.Below(kRequestKinds)];
      while (known && c == kKindCodes[k]);
      s.code = c;
    } else if (code >= 6) {
      s.code = kAckCode;
    }
    const std::uint32_t address = d.Below(10);
    if (address >= 8) {
      s.address = ReplyShape::Address::Fixed;
      s.fixedAddress = d.Below(2) ? d.Byte() : 0x00;
    } else if (address >= 6) {
      s.address = ReplyShape::Address::Global;
    }
    // Only what a module the program can work with may do: its frames keep
    // the length rule and its answers carry their data. Noise and frames
    // that break the rule are faults of their own, armed by name.
    constexpr ReplyShape::Check kChecks[] = {ReplyShape::Check::Xor, ReplyShape::Check::None};
    // Dividing by 3 turns 0 to 2 into check-xor and 3 to 5 into check-none; the other 14 of 20
    // values keep the sum.
    if (const std::uint32_t check = d.Below(20); check < 6) s.check = kChecks[check / 3];
    s.noEtx = d.Below(7) == 0;
    s.nakAnyClose = d.Below(5) == 0;
  }
  return p;
}

// Nothing ties these words to the tables and ApplyWord above, so a trait, kind or shape renamed
// there needs the same change here.
const char* const kModuleHelp =
    "                    A trait alone acts on every reply; TRAIT=KINDS on the\n"
    "                    replies to those kinds only. Traits (the first of each\n"
    "                    line is our module's way):\n"
    "                      own-code, ack-code (code 06), code:HH (code HH, in hex)\n"
    "                      echo-address, global-address (the set's global form,\n"
    "                        10 for ID 1), fixed-address[:HH] (00 unless given)\n"
    "                      full-data, bare-data (the address byte alone, L=1)\n"
    "                      check-sum, check-xor, check-none (00), check-absent (no\n"
    "                        check byte: ETX follows the data)\n"
    "                      etx, no-etx (closing byte 00)\n"
    "                      nak-plain-close, nak-any-close (NAK and check-error\n"
    "                        replies end in two random bytes)\n"
    "                      no-noise, noise (random bytes, STX among them, before\n"
    "                        some replies)\n"
    "                    KINDS, joined by commas: version, get-ip, set-ip,\n"
    "                    default-ip, mac, adjust-get, adjust-set, power-on,\n"
    "                    power-off, factory-mode; power, adjust, writes (set-ip,\n"
    "                    default-ip, adjust-set). Shapes seen on real modules:\n"
    "                    ack-writes (writes acknowledged with 06, the network\n"
    "                    ones with the address byte alone: a level's answer\n"
    "                    carries the levels), board-global-address, power-plain (global\n"
    "                    address, 00 for a check byte), factory-xor. random:N\n"
    "                    draws each trait of each kind from seed N. Later items\n"
    "                    win, e.g.\n"
    "                    ack-writes,code:32=set-ip,check-none=power\n";

// Code, data and address are changed first and the check is worked out after, so that it can fit
// the bytes really sent. All chance comes from `draw`: the same value with the same input gives
// the same line again.
Frame Dress(const Frame& reply, const Frame& request, const Personality& p, std::uint64_t draw) {
  const ReplyShape& s = p.For(KindOf(request));
  if (s == ReplyShape{}) return reply;
  Draws d(draw);
  Frame line;
  if (s.noise && d.Below(2) == 0) {
    // One to eight bytes, each with one chance in four of being made an STX, which a reader can
    // take for the start of a frame.
    for (std::uint32_t n = 1 + d.Below(8); n > 0; --n)
      line.push_back(d.Below(4) == 0 ? kStx : d.Byte());
  }
  // Only a reply whose length byte fits its size can be taken apart; any other goes out as it is,
  // behind the noise.
  if (reply.size() < 5 || reply.size() != reply[2] + 5u) {
    line.insert(line.end(), reply.begin(), reply.end());
    return line;
  }
  const bool refusal = reply[1] == kNakCode || reply[1] == kCheckErrorCode;
  Frame f(reply.begin(), reply.end() - 2);  // STX, code, L, data
  if (s.code && !refusal) f[1] = *s.code;
  if (s.bareData && f[2] > 1) {
    // Keeps STX, code, L and the address: an adjust-get reply shrinks from L = 3 and 8 bytes to L
    // = 1 and 6.
    f.resize(4);
    f[2] = 1;
  }
  if (f[2] >= 1) {
    if (s.address == ReplyShape::Address::Global) f[3] = GlobalForm(f[3]);
    if (s.address == ReplyShape::Address::Fixed) f[3] = s.fixedAddress;
  }
  const std::uint8_t sum = SumCheck(f.data(), f.size());
  if (refusal && s.nakAnyClose) {
    const std::uint8_t check = d.Byte();
    std::uint8_t end = d.Byte();
    if (check == sum && end == kEtx) end = static_cast<std::uint8_t>(~kEtx);  // never our own close
    f.push_back(check);
    f.push_back(end);
  } else {
    std::uint8_t x = 0;
    for (const std::uint8_t b : f) x ^= b;
    switch (s.check) {
      case ReplyShape::Check::Sum: f.push_back(sum); break;
      case ReplyShape::Check::Xor: f.push_back(x); break;
      case ReplyShape::Check::None: f.push_back(0x00); break;
      case ReplyShape::Check::Absent: break;
    }
    f.push_back(s.noEtx ? 0x00 : kEtx);
  }
  line.insert(line.end(), f.begin(), f.end());
  return line;
}

// Stands for sets talking over each other: their bytes are dealt out in turn until the longest
// reply is used up. A1 A2 A3 and B1 B2 give A1 B1 A2 B2 A3. No replies give an empty line.
Frame Collide(const std::vector<Frame>& replies) {
  if (replies.size() == 1) return replies.front();
  Frame line;
  std::size_t longest = 0;
  for (const auto& r : replies) longest = std::max(longest, r.size());
  for (std::size_t i = 0; i < longest; ++i)
    for (const auto& r : replies)
      if (i < r.size()) line.push_back(r[i]);
  return line;
}

}  // namespace corvant::sim
