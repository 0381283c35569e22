// Hex traffic log lines and the capped memo append.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ui.h"

namespace corvant {

inline constexpr std::size_t kMemoLineCap = 1024;

// label, then "%02X " for every byte (so the line ends with a blank).
std::string HexLine(std::string_view label, const std::uint8_t* bytes, std::size_t count);

// Adds a line below the memo's text; a memo past 1024 lines is emptied,
// the new line included. A null memo is skipped.
void AppendMemoLine(Memo* memo, std::string_view line);

}  // namespace corvant
