#include "form/placement.h"

namespace corvant::form {
namespace {

// One axis: inside where it fits; where it is larger than the area, its
// start (the title bar, the left edge) stays on screen.
int Fit(int start, int length, int areaStart, int areaLength) {
  if (start + length > areaStart + areaLength) start = areaStart + areaLength - length;
  if (start < areaStart) start = areaStart;
  return start;
}

}  // namespace

ScreenRect PlaceOnScreen(ScreenRect window, ScreenRect area) {
  if (area.width <= 0 || area.height <= 0) return window;  // no screen known: as designed
  window.left = Fit(window.left, window.width, area.left, area.width);
  window.top = Fit(window.top, window.height, area.top, area.height);
  return window;
}

}  // namespace corvant::form
