// The board-kind rule on the reading side: a QI board (Local ID 1-4) has a
// de-emphasis level, an IF board (5-8) an equalization level, and the level
// a board kind lacks (sent as 0, see LevelsFor) must read back as 0.
#pragma once

#include <cstdint>

#include "commands/operations.h"

namespace corvant {

// The level the board has by its kind, and the one it must hold 0 of.
inline std::uint8_t KindLevel(std::uint8_t board, const AdjustLevels& l) {
  return IsQiBoard(board) ? l.de : l.eq;
}
inline std::uint8_t OtherLevel(std::uint8_t board, const AdjustLevels& l) {
  return IsQiBoard(board) ? l.eq : l.de;
}

}  // namespace corvant
