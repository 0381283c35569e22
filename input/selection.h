// The selection variables the selectors set and the request builders read.
#pragma once

#include <cstdint>

namespace corvant {

extern std::uint8_t GlobalId;  // display set on the chain, 1..9
extern std::uint8_t LocalId;   // board within the set, 1..8 (1-4 QI, 5-8 IF)
extern std::uint8_t DeLevel;   // de-emphasis level, 0..3
extern std::uint8_t EqLevel;   // equalization level, 0..7

// Back to the start values (1, 1, 0, 0).
void ResetSelection();

// GlobalId from the index of the chosen item of the Global ID list; a typed
// text that matches no item (index -1) keeps the last value.
void SelectGlobalIndex(int index);

// The same for the Local ID, de-emphasis and equalization lists: an index
// of -1 (typed text matching no item) keeps the last value, never 0 or 255.
void SelectLocalIndex(int index);
void SelectDeIndex(int index);
void SelectEqIndex(int index);

}  // namespace corvant
