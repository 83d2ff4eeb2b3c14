// The screens and the pointer through GDK. GDK measures in y-down logical pixels from the top-left
// of the whole display; the conversion to the program's y-up points happens here and nowhere else.
#pragma once

#include <gtk/gtk.h>

#include <mutex>

#include "platform/screens.hpp"

namespace platform::gtk {

// A rectangle of GDK's root coordinates in the program's points, given the primary monitor's
// rectangle in the same root coordinates.
Rect to_points(const GdkRectangle& rect, const GdkRectangle& primary);
Point to_points(double x, double y, const GdkRectangle& primary);
// The primary monitor's rectangle (the first monitor when none is marked primary); empty without any.
GdkRectangle primary_area(GdkDisplay* display);

// Whether a monitor's connector (its plug name; nullptr when GDK knows none) is the kind a
// laptop's own panel is wired to: embedded DisplayPort, LVDS or DSI.
bool builtin_connector(const char* connector);

class GtkScreens : public Screens {
 public:
  GtkScreens() = default;
  ~GtkScreens() override;
  GtkScreens(const GtkScreens&) = delete;
  GtkScreens& operator=(const GtkScreens&) = delete;

  std::vector<Screen> all() override;
  std::optional<Screen> main() override;
  std::optional<Point> pointer() override;
  std::optional<std::vector<Screen>> online() override;
  bool watch(std::function<void()> changed) override;

  // Reads the screens again into the copy `online` gives. Main thread.
  void refresh();

 private:
  // Every screen, stored for `online`; nullopt without a display.
  std::optional<std::vector<Screen>> read_and_store();

  std::mutex mu_;
  std::optional<std::vector<Screen>> online_;  // under mu_
  GdkDisplay* watched_ = nullptr;               // referenced while its signals call us
  gulong added_ = 0, removed_ = 0;
};

}  // namespace platform::gtk
