// The screens and the pointer through GDK. GDK measures in y-down logical pixels from the top-left
// of the whole display; the conversion to the program's y-up points happens here and nowhere else.
#pragma once

#include <gtk/gtk.h>

#include "platform/screens.hpp"

namespace platform::gtk {

// A rectangle of GDK's root coordinates in the program's points, given the primary monitor's
// rectangle in the same root coordinates.
Rect to_points(const GdkRectangle& rect, const GdkRectangle& primary);
Point to_points(double x, double y, const GdkRectangle& primary);
// The primary monitor's rectangle (the first monitor when none is marked primary); empty without any.
GdkRectangle primary_area(GdkDisplay* display);

class GtkScreens : public Screens {
 public:
  std::vector<Screen> all() override;
  std::optional<Screen> main() override;
  std::optional<Point> pointer() override;
};

}  // namespace platform::gtk
