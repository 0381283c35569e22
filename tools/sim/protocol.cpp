#include "tools/sim/protocol.h"

#include <algorithm>

namespace corvant::sim {
namespace {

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

Frame Serve(DisplaySet& set, const Frame& f) {
  const std::uint8_t code = f[1];
  const std::uint8_t address = f[3];
  std::vector<std::uint8_t> data{address};
  switch (code) {
    case kCmdVersion:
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

std::size_t RequestFrameSize(std::uint8_t code, std::uint8_t n) {
  return IsPower(code) ? n + 4u : n + 5u;
}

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
  if (frame_.size() == 3) need_ = RequestFrameSize(frame_[1], b);
  if (frame_.size() >= 3 && frame_.size() >= need_) complete_ = true;
  return complete_;
}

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

Answer AnswerRequest(std::vector<DisplaySet>& sets, const Frame& f) {
  Answer a;
  if (f.size() < 4 || f[0] != kStx || f.size() != RequestFrameSize(f[1], f[2])) {
    a.note = "not a frame";
    return a;
  }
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

std::optional<Personality> ParsePersonality(std::string_view text, std::string* error) {
  Personality p;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view word = text.substr(0, comma);
    if (word == "ack-code") p.ackCode = true;
    else if (word == "fixed-address") p.fixedAddress = true;
    else if (word == "check-xor") p.check = Personality::CheckKind::Xor;
    else if (word == "check-none") p.check = Personality::CheckKind::None;
    else if (word == "no-etx") p.noEtx = true;
    else if (word != "plain") {
      if (error) *error = "'" + std::string(word) + "' is not a module trait";
      return std::nullopt;
    }
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  }
  return p;
}

std::string PersonalityText(const Personality& p) {
  if (p.Plain()) return "plain";
  std::string text;
  const auto add = [&](const char* word) { text += (text.empty() ? "" : ",") + std::string(word); };
  if (p.ackCode) add("ack-code");
  if (p.fixedAddress) add("fixed-address");
  if (p.check == Personality::CheckKind::Xor) add("check-xor");
  if (p.check == Personality::CheckKind::None) add("check-none");
  if (p.noEtx) add("no-etx");
  return text;
}

Frame Dress(const Frame& reply, const Personality& p) {
  if (p.Plain() || reply.size() < 5 || reply.size() != reply[2] + 5u) return reply;
  Frame f = reply;
  const std::size_t l = f[2];
  if (p.ackCode && f[1] != kNakCode && f[1] != kCheckErrorCode) f[1] = kAckCode;
  if (p.fixedAddress && l >= 1) f[3] = 0x00;
  std::uint8_t check = 0;
  switch (p.check) {
    case Personality::CheckKind::Sum: check = SumCheck(f.data(), l + 3); break;
    case Personality::CheckKind::Xor:
      for (std::size_t i = 0; i < l + 3; ++i) check ^= f[i];
      break;
    case Personality::CheckKind::None: break;
  }
  f[l + 3] = check;
  f[l + 4] = p.noEtx ? 0x00 : kEtx;
  return f;
}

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
