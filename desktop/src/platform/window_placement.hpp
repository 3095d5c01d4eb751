// Where a new window goes on its screen, in the screen's own pixels.
#pragma once

namespace taluvex::platform {

struct Rectangle {
  int left = 0, top = 0, width = 0, height = 0;
  friend bool operator==(const Rectangle&, const Rectangle&) = default;
};

struct Size {
  int width = 0, height = 0;
};

// The window's outer rectangle: its wished size, shrunk to the screen's work area where it is
// larger but never below the minimum size, centred on the work area. A window larger than the
// work area even at its minimum starts at the work area's left or top edge, so that its title
// bar stays reachable.
Rectangle place_window(Size wished, Size minimum, const Rectangle& work_area);

}  // namespace taluvex::platform
