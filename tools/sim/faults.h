// Faults on demand: what can go wrong between a module and the program,
// each written as a short text ("nak", "delay:700", "split:3:50") so the
// command line, the control interface and the tests name them alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/frames.h"

namespace corvant::sim {

enum class FaultKind {
  Silent,      // no reply at all
  Nak,         // the reply becomes a NAK (byte 1 = 0x15)
  CheckError,  // the reply becomes a check-error reply (byte 1 = 0x82)
  Delay,       // arg: ms before the reply starts (default 2000)
  Stray,       // arg: bytes of leftover noise before STX (default 3)
  Split,       // arg: pieces (default 3), arg2: ms between them (default 50)
  Short,       // arg: bytes missing at the end (default 1)
  Length,      // arg: the length byte, data padded or cut to fit (default one more)
  Oversize,    // arg: the length byte, the whole announced frame sent (default 255)
  Garbage,     // arg: random bytes, never STX, before the reply (default 32)
  HangUp,      // arg: bytes sent before the line drops (default half the reply)
};

struct Fault {
  FaultKind kind = FaultKind::Silent;
  std::optional<std::uint32_t> arg;
  std::optional<std::uint32_t> arg2;
};

// The number of requests a fault lasts: "next" is 1, "always" until cleared.
inline constexpr std::uint32_t kAlways = UINT32_MAX;

struct PendingFault {
  Fault fault;
  std::uint32_t remaining = 1;
  std::uint32_t after = 0;  // answered requests to let pass before it acts
};

// "kind[:arg[:arg2]]"; nullopt with a reason in `error` when it is not one.
std::optional<Fault> ParseFault(std::string_view text, std::string* error);
// "next", "always" or a positive number.
std::optional<std::uint32_t> ParseFaultCount(std::string_view text, std::string* error);
// Back to the text form, defaults left out: "delay:700", "nak".
std::string FaultText(const Fault& fault);
std::string CountText(std::uint32_t count);  // "next", "always", "next 3"

// One line per kind with its arguments, for help texts.
extern const char* const kFaultHelp;

// Faults that change a set's reply before it goes on the line: NAK, check
// error, wrong length, oversize.
Frame ReshapeReply(const Frame& reply, const std::vector<Fault>& active);

// The bytes for the line after the line faults, in pieces with a pause
// before each.
struct Piece {
  std::uint32_t pauseMs = 0;
  Frame bytes;
};
struct LinePlan {
  std::vector<Piece> pieces;
  bool hangUp = false;  // drop the line after the last piece
};
// `seed` makes garbage bytes differ from one request to the next while
// keeping a run repeatable.
LinePlan PlanLine(const Frame& line, const std::vector<Fault>& active, std::uint32_t seed);

}  // namespace corvant::sim
