// The page's own window operations (the bridge's "window:*" family), on the main thread.
#include <map>

#include "gtk_shell.hpp"
#include "support/json.hpp"

namespace platform::gtk {

namespace {

using Json = nlohmann::json;

std::string answer(const Json& value) { return support::json::write(value); }

Json size_of(int width, int height) { return Json{{"width", width}, {"height", height}}; }

Json monitor_json(GdkMonitor* monitor) {
  if (!monitor) return nullptr;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return Json{{"name", model ? Json(model) : Json(nullptr)},
              {"position", Json{{"x", area.x * scale}, {"y", area.y * scale}}},
              {"size", size_of(area.width * scale, area.height * scale)},
              {"scaleFactor", scale}};
}

std::optional<GdkWindowEdge> edge(const std::string& direction) {
  static const std::map<std::string, GdkWindowEdge> edges{
      {"North", GDK_WINDOW_EDGE_NORTH},         {"South", GDK_WINDOW_EDGE_SOUTH},
      {"East", GDK_WINDOW_EDGE_EAST},           {"West", GDK_WINDOW_EDGE_WEST},
      {"NorthEast", GDK_WINDOW_EDGE_NORTH_EAST}, {"NorthWest", GDK_WINDOW_EDGE_NORTH_WEST},
      {"SouthEast", GDK_WINDOW_EDGE_SOUTH_EAST}, {"SouthWest", GDK_WINDOW_EDGE_SOUTH_WEST}};
  auto it = edges.find(direction);
  if (it == edges.end()) return std::nullopt;
  return it->second;
}

bool pointer(GtkWidget* widget, int& x, int& y) {
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* device = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!device) return false;
  gdk_device_get_position(device, nullptr, &x, &y);
  return true;
}

}  // namespace

support::Result<std::string> window_operation(Entry& e, const std::string& op, const std::string& args_json) {
  GtkWindow* w = GTK_WINDOW(e.window);
  GtkWidget* widget = e.window;
  Json args = support::json::parse(args_json).value_or(Json::object());
  int scale = gtk_widget_get_scale_factor(widget);

  if (op == "window:close") {
    gtk_window_close(w);
    return answer(nullptr);
  }
  if (op == "window:minimize") {
    gtk_window_iconify(w);
    return answer(nullptr);
  }
  if (op == "window:toggle_maximize") {
    if (e.maximized) gtk_window_unmaximize(w);
    else gtk_window_maximize(w);
    return answer(nullptr);
  }
  if (op == "window:start_dragging" || op == "window:start_resize_dragging") {
    int x = 0, y = 0;
    if (!pointer(widget, x, y)) return support::error("no pointer to drag with");
    if (op == "window:start_dragging") {
      gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
      return answer(nullptr);
    }
    auto direction = args.value("direction", std::string());
    auto which = edge(direction);
    if (!which) return support::error("unknown resize direction " + direction);
    gtk_window_begin_resize_drag(w, *which, 1, x, y, GDK_CURRENT_TIME);
    return answer(nullptr);
  }
  if (op == "window:is_maximized") return answer(e.maximized);
  if (op == "window:is_fullscreen") return answer(e.fullscreen);
  if (op == "window:is_minimized") return answer(e.minimized);
  if (op == "window:is_focused") return answer(bool(gtk_window_is_active(w)));
  if (op == "window:is_visible") return answer(bool(gtk_widget_get_visible(widget)));
  if (op == "window:is_decorated") return answer(bool(gtk_window_get_decorated(w)));
  if (op == "window:is_resizable" || op == "window:is_maximizable") return answer(bool(gtk_window_get_resizable(w)));
  if (op == "window:is_minimizable") return answer(true);
  if (op == "window:is_closable") return answer(bool(gtk_window_get_deletable(w)));
  if (op == "window:is_enabled") return answer(bool(gtk_widget_get_sensitive(widget)));
  if (op == "window:is_always_on_top") return answer(e.above);
  if (op == "window:title") return answer(Json(gtk_window_get_title(w) ? gtk_window_get_title(w) : ""));
  if (op == "window:scale_factor") return answer(scale);
  if (op == "window:activity_name" || op == "window:scene_identifier") return answer(nullptr);
  if (op == "window:theme") {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return answer(e.config.dark || dark ? "dark" : "light");
  }
  if (op == "window:inner_size") {
    GtkAllocation area{};
    gtk_widget_get_allocation(GTK_WIDGET(e.view), &area);
    return answer(size_of(area.width * scale, area.height * scale));
  }
  if (op == "window:outer_size") {
    int width = 0, height = 0;
    gtk_window_get_size(w, &width, &height);
    return answer(size_of(width * scale, height * scale));
  }
  if (op == "window:inner_position" || op == "window:outer_position") {
    int x = 0, y = 0;
    gtk_window_get_position(w, &x, &y);
    return answer(Json{{"x", x * scale}, {"y", y * scale}});
  }
  if (op == "window:cursor_position") {
    int x = 0, y = 0;
    if (!pointer(widget, x, y)) return support::error("no pointer");
    return answer(Json{{"x", x * scale}, {"y", y * scale}});
  }
  GdkDisplay* display = gtk_widget_get_display(widget);
  if (op == "window:current_monitor") {
    GdkWindow* gdk = gtk_widget_get_window(widget);
    return answer(gdk ? monitor_json(gdk_display_get_monitor_at_window(display, gdk)) : Json(nullptr));
  }
  if (op == "window:primary_monitor") return answer(monitor_json(gdk_display_get_primary_monitor(display)));
  if (op == "window:monitor_from_point") {
    int x = args.value("x", 0), y = args.value("y", 0);
    return answer(monitor_json(gdk_display_get_monitor_at_point(display, x / scale, y / scale)));
  }
  if (op == "window:available_monitors") {
    Json all = Json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      all.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    }
    return answer(all);
  }
  return support::error(op + " is not available on this platform");
}

}  // namespace platform::gtk
