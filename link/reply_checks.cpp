/*
 * Compares a complete reply with its request and remembers, check by check, whether the module
 * keeps to it. JudgeReply keeps no state and only fills a verdict; Learn turns verdicts into
 * lasting proofs, which Refuses and Accepts then weigh against later verdicts. Before anything is
 * learnt, Refuses turns nothing away.
 */
#include "link/reply_checks.h"

#include <cstdio>

namespace corvant {
namespace {

std::size_t Index(ReplyCheck c) { return static_cast<std::size_t>(c); }

std::string Hex2(std::uint8_t b) {
  char text[4];
  std::snprintf(text, sizeof text, "%02X", b);
  return text;
}

void Set(ReplyVerdict& v, ReplyCheck c, bool holds, std::string detail) {
  v.judged[Index(c)] = true;
  v.holds[Index(c)] = holds;
  v.detail[Index(c)] = std::move(detail);
}

}  // namespace

const char* ReplyCheckName(ReplyCheck check) {
  switch (check) {
    case ReplyCheck::CodeEcho: return "code echo";
    case ReplyCheck::AddressEcho: return "address echo";
    case ReplyCheck::SumCheck: return "check byte";
    case ReplyCheck::EndByte: return "end byte";
  }
  return "?";
}

ReplyVerdict JudgeReply(const Frame& request, const std::uint8_t* reply, std::size_t length) {
  ReplyVerdict v;
  // The shortest frame, L = 0, is 5 bytes; request[3] below needs 4. An early return judges
  // nothing, so such a verdict is accepted, never refused, and teaches nothing.
  if (length < 5 || request.size() < 4) return v;
  const std::size_t l = reply[2];
  if (length != l + 5) return v;
  const std::uint8_t code = reply[1];
  // A NAK or a check-error reply says the request was refused: it carries
  // no answer code to compare.
  if (code != kNakCode && code != kCheckErrorCode)
    Set(v, ReplyCheck::CodeEcho, code == request[1],
        "a reply to code " + Hex2(request[1]) + " came with code " + Hex2(code));
  // With L = 0, reply[3] is the check byte, not an address.
  if (l >= 1)
    Set(v, ReplyCheck::AddressEcho, reply[3] == request[3],
        "a reply for address " + Hex2(request[3]) + " carried address " + Hex2(reply[3]));
  // CalcChecksum takes at most 255 bytes; longer frames are not judged.
  if (l + 3 <= 255) {
    // Sums STX through the last data byte: for L = 2, bytes 0 to 4 against byte 5.
    const std::uint8_t sum = CalcChecksum(reply, static_cast<std::uint8_t>(l + 3));
    Set(v, ReplyCheck::SumCheck, reply[l + 3] == sum,
        "a reply carried check byte " + Hex2(reply[l + 3]) + " where its sum check is " +
            Hex2(sum));
  }
  Set(v, ReplyCheck::EndByte, reply[l + 4] == kEtx,
      "a reply ended with " + Hex2(reply[l + 4]));
  return v;
}

bool ModuleProofs::Refuses(const ReplyVerdict& v) const {
  for (std::size_t i = 0; i < kReplyCheckCount; ++i)
    if (state_[i] == Proof::Holds && v.judged[i] && !v.holds[i]) return true;
  return false;
}

// Stricter than the negation of Refuses: a failed check still Unknown makes both return false,
// leaving the frame in doubt.
bool ModuleProofs::Accepts(const ReplyVerdict& v) const {
  for (std::size_t i = 0; i < kReplyCheckCount; ++i)
    if (v.judged[i] && !v.holds[i] && state_[i] != Proof::Broken) return false;
  return true;
}

bool ModuleProofs::Learn(const ReplyVerdict& v) {
  bool changed = false;
  for (std::size_t i = 0; i < kReplyCheckCount; ++i) {
    // The first judged reply settles a check until Forget; later contrary replies change neither
    // state nor reason.
    if (state_[i] != Proof::Unknown || !v.judged[i]) continue;
    state_[i] = v.holds[i] ? Proof::Holds : Proof::Broken;
    why_[i] = v.detail[i];
    changed = true;
  }
  return changed;
}

}  // namespace corvant
