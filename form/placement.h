// Where the window opens: its designed place where it fits the screen's
// available area, else moved (never resized) so that as much of it as can
// be is on screen, its top-left corner first.
#pragma once

namespace corvant::form {

struct ScreenRect {
  int left = 0, top = 0, width = 0, height = 0;
  bool operator==(const ScreenRect&) const = default;
};

// `window` is the whole window, frame included, at its designed place;
// `area` the screen's available area. Returns the window moved.
ScreenRect PlaceOnScreen(ScreenRect window, ScreenRect area);

}  // namespace corvant::form
