// The board-kind rule as the tools need it: a QI board (Local ID 1-4) has a
// de-emphasis level, an IF board (5-8) an equalization level, and the level
// a board kind lacks is sent as 0 and must read back as 0.
#pragma once

#include <cstdint>

#include "commands/operations.h"

namespace corvant {

// The two levels an adjustment set sends for `level` on `board`.
inline AdjustLevels SentLevels(std::uint8_t board, std::uint8_t level) {
  AdjustLevels sent;
  sent.shapeOk = true;
  sent.de = IsQiBoard(board) ? level : 0;
  sent.eq = IsQiBoard(board) ? 0 : level;
  return sent;
}

// The level the board has by its kind, and the one it must hold 0 of.
inline std::uint8_t KindLevel(std::uint8_t board, const AdjustLevels& l) {
  return IsQiBoard(board) ? l.de : l.eq;
}
inline std::uint8_t OtherLevel(std::uint8_t board, const AdjustLevels& l) {
  return IsQiBoard(board) ? l.eq : l.de;
}

}  // namespace corvant
