// A page's operations on its own window, on the main thread.
#include "gtk_screens.hpp"
#include "gtk_shell.hpp"

namespace platform::gtk {

namespace {

// Has no default case, so a compiler that checks enum switches can point out an edge added later
// but not mapped here.
GdkWindowEdge gdk_edge(Edge edge) {
  switch (edge) {
    case Edge::North: return GDK_WINDOW_EDGE_NORTH;
    case Edge::South: return GDK_WINDOW_EDGE_SOUTH;
    case Edge::East: return GDK_WINDOW_EDGE_EAST;
    case Edge::West: return GDK_WINDOW_EDGE_WEST;
    case Edge::NorthEast: return GDK_WINDOW_EDGE_NORTH_EAST;
    case Edge::NorthWest: return GDK_WINDOW_EDGE_NORTH_WEST;
    case Edge::SouthEast: return GDK_WINDOW_EDGE_SOUTH_EAST;
    case Edge::SouthWest: return GDK_WINDOW_EDGE_SOUTH_WEST;
  }
  // Reached only by a value that no case lists; it still gives the resize a valid edge.
  return GDK_WINDOW_EDGE_SOUTH_EAST;
}

// Fills x and y with the pointer's root-window coordinates, the kind GTK's begin-drag calls take.
// On false both are left as they were.
bool pointer(GtkWidget* widget, int& x, int& y) {
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* device = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!device) return false;
  gdk_device_get_position(device, nullptr, &x, &y);
  return true;
}

// Merges the lambdas' call operators into one overload set, so std::visit picks the branch by the
// action's type; an alternative that no lambda accepts does not compile.
template <class... F>
struct Visit : F... {
  using F::operator()...;
};

}  // namespace

support::Status GtkShell::act(const std::string& label, const WindowAction& action) {
  Entry* e = entry(label);
  if (!e) return support::error("no window labelled " + label);
  GtkWindow* w = GTK_WINDOW(e->window);
  // The drag actions bring no coordinates, so the pointer is read at the moment of the call;
  // `start` runs only once a position is known.
  auto drag = [&](auto&& start) -> support::Status {
    int x = 0, y = 0;
    if (!pointer(e->window, x, y)) return support::error("no pointer to drag with");
    start(x, y);
    return {};
  };
  return std::visit(
      Visit{[&](const act::Close&) -> support::Status {
              // Raises the window's delete event, which a handler may veto, so success means the
              // close was requested, not that the window is gone.
              gtk_window_close(w);
              return {};
            },
            [&](const act::Minimize&) -> support::Status {
              gtk_window_iconify(w);
              return {};
            },
            [&](const act::ToggleMaximize&) -> support::Status {
              if (e->maximized) gtk_window_unmaximize(w);
              else gtk_window_maximize(w);
              return {};
            },
            [&](const act::StartDragging&) {
              return drag([&](int x, int y) { gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME); });
            },
            [&](const act::StartResizeDragging& resize) {
              return drag([&](int x, int y) {
                gtk_window_begin_resize_drag(w, gdk_edge(resize.edge), 1, x, y, GDK_CURRENT_TIME);
              });
            }},
      action);
}

support::Result<WindowFacts> GtkShell::facts(const std::string& label) {
  Entry* e = entry(label);
  if (!e) return support::error("no window labelled " + label);
  GtkWindow* w = GTK_WINDOW(e->window);
  GtkWidget* widget = e->window;
  GdkRectangle primary = primary_area(gtk_widget_get_display(widget));

  WindowFacts f;
  const char* title = gtk_window_get_title(w);
  // GTK returns null for a window without a title, and a std::string must not be built from null.
  f.title = title ? title : "";
  f.maximized = e->maximized;
  f.fullscreen = e->fullscreen;
  f.minimized = e->minimized;
  f.focused = gtk_window_is_active(w);
  f.visible = gtk_widget_get_visible(widget);
  f.decorated = gtk_window_get_decorated(w);
  f.resizable = gtk_window_get_resizable(w);
  f.closable = gtk_window_get_deletable(w);
  f.enabled = gtk_widget_get_sensitive(widget);
  f.always_on_top = e->above;
  // g_object_get writes a whole gboolean, which is an int, so a C++ bool would be too small here.
  gboolean prefer_dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
  f.dark = e->config.dark || prefer_dark;
  f.scale = gtk_widget_get_scale_factor(widget);

  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(w, &x, &y);
  gtk_window_get_size(w, &width, &height);
  f.outer = to_points(GdkRectangle{x, y, width, height}, primary);
  GtkAllocation page{};
  gtk_widget_get_allocation(GTK_WIDGET(e->view), &page);
  // The page's allocation is relative to the window, so the window's position is added: a window
  // at (100, 50) with its page at (0, 30) gives (100, 80) before the conversion to points.
  f.inner = to_points(GdkRectangle{x + page.x, y + page.y, page.width, page.height}, primary);
  return f;
}

}  // namespace platform::gtk
