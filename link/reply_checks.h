// What a line's module has shown about its replies. We have never met every
// module this program talks to: one may acknowledge with a code of its own,
// carry a fixed address byte, or close its frames differently. So a reply is
// held to a check only once a complete reply on that line has shown that the
// check holds, and never on a line whose module has shown that it does not.
// Until then any complete frame is an answer, as the window has always taken
// it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "link/frames.h"

namespace corvant {

enum class ReplyCheck { CodeEcho, AddressEcho, SumCheck, EndByte };
inline constexpr std::size_t kReplyCheckCount = 4;

// "code echo", "address echo", "check byte", "end byte".
const char* ReplyCheckName(ReplyCheck check);

// One complete reply frame held against the request it follows.
struct ReplyVerdict {
  // judged[c]: the frame can tell (a NAK carries no code to echo, a frame
  // with no data no address); holds[c]: it held, where judged.
  std::array<bool, kReplyCheckCount> judged{};
  std::array<bool, kReplyCheckCount> holds{};
  std::string detail[kReplyCheckCount];  // what was seen, for the reason texts

  bool Fails(ReplyCheck c) const {
    const auto i = static_cast<std::size_t>(c);
    return judged[i] && !holds[i];
  }
  // The check byte and the end byte are where the length says: the frame
  // is a frame, whoever it was meant for.
  bool WellFormed() const { return !Fails(ReplyCheck::SumCheck) && !Fails(ReplyCheck::EndByte); }
};

// `reply` is a complete frame of `length` bytes: STX, code, L, L data
// bytes, check byte, end byte.
ReplyVerdict JudgeReply(const Frame& request, const std::uint8_t* reply, std::size_t length);

enum class Proof : std::uint8_t { Unknown, Holds, Broken };

class ModuleProofs {
 public:
  Proof State(ReplyCheck c) const { return state_[static_cast<std::size_t>(c)]; }
  bool InForce(ReplyCheck c) const { return State(c) == Proof::Holds; }
  // Why the check is in force or off: the reply that showed it.
  const std::string& Why(ReplyCheck c) const { return why_[static_cast<std::size_t>(c)]; }
  // True when the frame fails a check this line's module has shown it keeps:
  // such a frame answered another exchange.
  bool Refuses(const ReplyVerdict& v) const;
  // True when the frame breaks no check other than those this line's
  // module has shown it does not keep: it is an answer, with no doubt left.
  bool Accepts(const ReplyVerdict& v) const;
  // Learns from a reply taken as this exchange's answer; true when a check
  // changed state.
  bool Learn(const ReplyVerdict& v);
  void Forget() { *this = ModuleProofs(); }

 private:
  std::array<Proof, kReplyCheckCount> state_{};
  std::array<std::string, kReplyCheckCount> why_;
};

}  // namespace corvant
