/*
 * Turns rectangles and points between y-up and y-down coordinates, and finds the screen that holds
 * a point.
 */
#include "platform/geometry.hpp"

#include "platform/screens.hpp"

namespace platform {

Rect flip(const Rect& rect, double primary_height) {
  // The opposite edge becomes the origin: in 1000, y 100 with height 200 gives 700, and flipping
  // again gives 100.
  return Rect{rect.x, primary_height - rect.y - rect.height, rect.width, rect.height};
}

Point flip(const Point& point, double primary_height) { return Point{point.x, primary_height - point.y}; }

std::optional<Screen> holding(const std::vector<Screen>& screens, Point p) {
  for (const auto& s : screens) {
    const Rect& f = s.frame;
    // The far edges are left out, so a point on the border of two adjoining screens belongs to one
    // of them.
    if (f.x <= p.x && p.x < f.x + f.width && f.y <= p.y && p.y < f.y + f.height) return s;
  }
  return std::nullopt;
}

}  // namespace platform
