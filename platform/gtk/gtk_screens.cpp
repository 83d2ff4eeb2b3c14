#include "gtk_screens.hpp"

namespace platform::gtk {

namespace {

GdkMonitor* primary_monitor(GdkDisplay* display) {
  if (!display) return nullptr;
  if (GdkMonitor* primary = gdk_display_get_primary_monitor(display)) return primary;
  return gdk_display_get_n_monitors(display) > 0 ? gdk_display_get_monitor(display, 0) : nullptr;
}

Screen screen_of(GdkMonitor* monitor, const GdkRectangle& primary) {
  GdkRectangle frame{}, work{};
  gdk_monitor_get_geometry(monitor, &frame);
  gdk_monitor_get_workarea(monitor, &work);
  const char* model = gdk_monitor_get_model(monitor);
  return Screen{model ? model : "", to_points(frame, primary), to_points(work, primary),
                double(gdk_monitor_get_scale_factor(monitor))};
}

}  // namespace

Rect to_points(const GdkRectangle& r, const GdkRectangle& primary) {
  return Rect{double(r.x - primary.x), double(primary.y + primary.height - r.y - r.height), double(r.width),
              double(r.height)};
}

Point to_points(double x, double y, const GdkRectangle& primary) {
  return Point{x - primary.x, primary.y + primary.height - y};
}

GdkRectangle primary_area(GdkDisplay* display) {
  GdkRectangle area{};
  if (GdkMonitor* monitor = primary_monitor(display)) gdk_monitor_get_geometry(monitor, &area);
  return area;
}

std::vector<Screen> GtkScreens::all() {
  std::vector<Screen> screens;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return screens;
  GdkRectangle primary = primary_area(display);
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    screens.push_back(screen_of(gdk_display_get_monitor(display, i), primary));
  }
  return screens;
}

std::optional<Screen> GtkScreens::main() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = primary_monitor(display);
  if (!monitor) return std::nullopt;
  return screen_of(monitor, primary_area(display));
}

std::optional<Point> GtkScreens::pointer() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* device = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!device) return std::nullopt;
  int x = 0, y = 0;
  gdk_device_get_position(device, nullptr, &x, &y);
  return to_points(x, y, primary_area(display));
}

}  // namespace platform::gtk
