/*
 * Holds the current selection in globals and sets it from list indexes; a negative index leaves
 * the old value standing.
 */
#include "input/selection.h"

namespace corvant {

std::uint8_t GlobalId = 1;
std::uint8_t LocalId = 1;
std::uint8_t DeLevel = 0;
std::uint8_t EqLevel = 0;

void ResetSelection() {
  GlobalId = 1;
  LocalId = 1;
  DeLevel = 0;
  EqLevel = 0;
}

void SelectGlobalIndex(int index) {
  if (index < 0) return;  // no item matched: never address set 0
  // Ids count from 1, so item 0 gives id 1 and item 8 gives id 9.
  GlobalId = static_cast<std::uint8_t>(index + 1);
}

void SelectLocalIndex(int index) {
  if (index >= 0) LocalId = static_cast<std::uint8_t>(index + 1);
}

void SelectDeIndex(int index) {
  // Levels count from 0, so the index is the level itself.
  if (index >= 0) DeLevel = static_cast<std::uint8_t>(index);
}

void SelectEqIndex(int index) {
  if (index >= 0) EqLevel = static_cast<std::uint8_t>(index);
}

}  // namespace corvant
