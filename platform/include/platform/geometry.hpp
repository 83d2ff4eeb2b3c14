// Screen geometry in the program's convention: points, with y growing upwards from the bottom edge
// of the primary screen. The toolkit's y-down pixels are converted at the backend's boundary.
#pragma once

namespace platform {

struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

// The other convention, for the pages and the toolkit: y grows downwards from the top edge of the
// primary screen, whose height is `primary_height`. The conversion is its own inverse.
Rect flip(const Rect& rect, double primary_height);
Point flip(const Point& point, double primary_height);

}  // namespace platform
