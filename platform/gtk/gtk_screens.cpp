/*
 * Reads the monitors and the pointer through GDK and turns them into points measured upwards from
 * the primary monitor's lower-left corner. Readings of the screens go through read_and_store,
 * which builds one Screen per monitor and keeps a copy under mu_; online hands out that copy
 * without calling GDK. On X11 with no published work area, the area is computed from the struts of
 * the root's child windows. watch fills the copy first, then renews it at each monitor signal
 * before passing the news on, and the destructor ends those signals.
 */
#include "gtk_screens.hpp"

#include <gdk/gdkx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <memory>
#include <string_view>

namespace platform::gtk {

namespace {

// The CARDINAL list of a window's property; empty when it has none.
std::vector<long> cardinals(Display* display, ::Window window, const char* name) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<long> values;
  // The length counts 32-bit units, so at most 64 values come back, well above the 12 of a full
  // strut. A missing property also returns Success, with type None, hence the checks on type and
  // format.
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 64, False, XA_CARDINAL, &type,
                         &format, &count, &after, &data) == Success &&
      data && type == XA_CARDINAL && format == 32) {
    // Xlib hands out format 32 items as C longs, even where a long has 64 bits, so the buffer must
    // not be read as 32-bit integers.
    auto* longs = reinterpret_cast<long*>(data);
    values.assign(longs, longs + count);
  }
  // Freed outside the check above, because a property of another type comes with a buffer too.
  if (data) XFree(data);
  return values;
}

// A window may list several types in order of preference; DOCK anywhere among the first 16 counts.
bool is_dock(Display* display, ::Window window) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool dock = false;
  Atom wanted = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DOCK", False);
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), 0, 16, False,
                         XA_ATOM, &type, &format, &count, &after, &data) == Success &&
      data && type == XA_ATOM && format == 32) {
    auto* atoms = reinterpret_cast<Atom*>(data);
    for (unsigned long k = 0; k < count; ++k) dock = dock || atoms[k] == wanted;
  }
  if (data) XFree(data);
  return dock;
}

// A dock that declares no strut (a tray on a bare X server) reserves the band it covers along the
// screen edge it touches, top and bottom first.
std::vector<long> dock_strut(const XWindowAttributes& a, int root_width, int root_height) {
  // Laid out as _NET_WM_STRUT_PARTIAL: the widths at left, right, top and bottom, then a start and
  // end along each of those edges. On a root 1080 high, a dock at y 1050 with height 30 gives
  // strut[3] = 30. A dock touching no edge leaves all zeros and reserves nothing.
  std::vector<long> strut(12, 0);
  long x0 = a.x, x1 = a.x + a.width - 1, y0 = a.y, y1 = a.y + a.height - 1;
  if (a.y <= 0) {
    strut[2] = a.y + a.height, strut[8] = x0, strut[9] = x1;
  } else if (a.y + a.height >= root_height) {
    strut[3] = root_height - a.y, strut[10] = x0, strut[11] = x1;
  } else if (a.x <= 0) {
    strut[0] = a.x + a.width, strut[4] = y0, strut[5] = y1;
  } else if (a.x + a.width >= root_width) {
    strut[1] = root_width - a.x, strut[6] = y0, strut[7] = y1;
  }
  return strut;
}

// Without a window manager nobody publishes the work area, and GDK's is the whole monitor: then
// the docks' reserved edges (a tray's strut, or the band a dock covers) are taken off here, as a
// window manager would.
// GDK measures in logical pixels, X in device pixels: `scale` converts.
GdkRectangle without_struts(GdkDisplay* gdk_display, const GdkRectangle& logical, const GdkRectangle& work,
                            int scale) {
  if (!GDK_IS_X11_DISPLAY(gdk_display)) return work;
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
  ::Window root = DefaultRootWindow(display);
  // A published work area is already reflected in GDK's figure, so taking struts off again would
  // count them twice.
  if (!cardinals(display, root, "_NET_WORKAREA").empty()) return work;
  int root_width = DisplayWidth(display, DefaultScreen(display));
  int root_height = DisplayHeight(display, DefaultScreen(display));
  ::Window parent = 0, unused = 0;
  ::Window* children = nullptr;
  unsigned int n = 0;
  // Other clients' windows may go at any moment, and an X error left to GDK ends the program.
  gdk_x11_display_error_trap_push(gdk_display);
  if (!XQueryTree(display, root, &unused, &parent, &children, &n)) {
    // Each way out after the push has to pop, or the trap would stay in place and swallow later
    // errors.
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    return work;
  }
  // Struts are in device pixels of the whole root, so the monitor is scaled up to meet them. At
  // scale 2 a height of 900 becomes 1800, and a top strut of 48 comes back as 24.
  const GdkRectangle monitor{logical.x * scale, logical.y * scale, logical.width * scale, logical.height * scale};
  int left = monitor.x, top = monitor.y, right = monitor.x + monitor.width, bottom = monitor.y + monitor.height;
  auto overlaps = [](long a0, long a1, long b0, long b1) { return a0 <= b1 && b0 <= a1; };
  for (unsigned int i = 0; i < n; ++i) {
    XWindowAttributes attributes;
    // A window destroyed since XQueryTree fails here and is passed over; an unmapped one covers
    // nothing.
    if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
    auto strut = cardinals(display, children[i], "_NET_WM_STRUT_PARTIAL");
    if (strut.size() < 12) {
      auto plain = cardinals(display, children[i], "_NET_WM_STRUT");
      if (plain.size() >= 4) {
        // The older property has four widths and no extents, so each strut is taken to run along
        // the whole root edge.
        strut = {plain[0], plain[1], plain[2], plain[3], 0, root_height - 1, 0, root_height - 1,
                 0, root_width - 1, 0, root_width - 1};
      } else if (is_dock(display, children[i])) {
        strut = dock_strut(attributes, root_width, root_height);
      } else {
        continue;
      }
    }
    int mx0 = monitor.x, mx1 = monitor.x + monitor.width - 1;
    int my0 = monitor.y, my1 = monitor.y + monitor.height - 1;
    // Struts count from the root's edges, not the monitor's. With two monitors 1920 wide side by
    // side, a left strut of 60 cuts the first, but does not reach past x 1920 and leaves the
    // second whole. Of several struts on one edge the deepest wins.
    if (strut[0] > 0 && overlaps(strut[4], strut[5], my0, my1) && strut[0] > mx0) left = std::max<long>(left, strut[0]);
    if (strut[1] > 0 && overlaps(strut[6], strut[7], my0, my1) && root_width - strut[1] <= mx1)
      right = std::min<long>(right, root_width - strut[1]);
    if (strut[2] > 0 && overlaps(strut[8], strut[9], mx0, mx1) && strut[2] > my0) top = std::max<long>(top, strut[2]);
    if (strut[3] > 0 && overlaps(strut[10], strut[11], mx0, mx1) && root_height - strut[3] <= my1)
      bottom = std::min<long>(bottom, root_height - strut[3]);
  }
  if (children) XFree(children);
  gdk_x11_display_error_trap_pop_ignored(gdk_display);
  // Struts that would leave no area are disregarded as a whole, in favour of GDK's rectangle.
  if (right <= left || bottom <= top) return work;
  return GdkRectangle{left / scale, top / scale, (right - left) / scale, (bottom - top) / scale};
}

GdkMonitor* primary_monitor(GdkDisplay* display) {
  if (!display) return nullptr;
  if (GdkMonitor* primary = gdk_display_get_primary_monitor(display)) return primary;
  return gdk_display_get_n_monitors(display) > 0 ? gdk_display_get_monitor(display, 0) : nullptr;
}

// GDK 3 tells the connector only through the screen, by the monitor's index.
bool builtin_at(GdkDisplay* display, int index) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gchar* plug = gdk_screen_get_monitor_plug_name(gdk_display_get_default_screen(display), index);
  G_GNUC_END_IGNORE_DEPRECATIONS
  bool builtin = builtin_connector(plug);
  g_free(plug);
  return builtin;
}

Screen screen_of(GdkMonitor* monitor, const GdkRectangle& primary, bool builtin) {
  GdkRectangle frame{}, work{};
  gdk_monitor_get_geometry(monitor, &frame);
  gdk_monitor_get_workarea(monitor, &work);
  // The lower bound of 1 keeps the divisions by scale defined.
  work = without_struts(gdk_monitor_get_display(monitor), frame, work, std::max(1, gdk_monitor_get_scale_factor(monitor)));
  const char* model = gdk_monitor_get_model(monitor);
  return Screen{model ? model : "", to_points(frame, primary), to_points(work, primary),
                double(gdk_monitor_get_scale_factor(monitor)), builtin};
}

}  // namespace

// The y axis flips, so the result's origin is the rectangle's lower edge. With a primary 1080 high
// at the origin, a bar at y 0 with height 24 lands at y 1056. Monitors below the primary get
// negative values.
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

bool builtin_connector(const char* connector) {
  if (!connector) return false;
  std::string_view name(connector);
  // Matched as a case-sensitive prefix, since a number follows the kind: "eDP-1" is built in,
  // "DP-1" is not.
  for (std::string_view kind : {"eDP", "LVDS", "DSI"}) {
    if (name.starts_with(kind)) return true;
  }
  return false;
}

GtkScreens::~GtkScreens() {
  // watched_ is set only once both handlers are connected. They hold a bare pointer to this
  // object, so they must be gone before it is.
  if (!watched_) return;
  g_signal_handler_disconnect(watched_, added_);
  g_signal_handler_disconnect(watched_, removed_);
  g_object_unref(watched_);
}

std::optional<std::vector<Screen>> GtkScreens::read_and_store() {
  // Stays nullopt without a display, which differs from an empty list: a display with no monitors.
  std::optional<std::vector<Screen>> screens;
  if (GdkDisplay* display = gdk_display_get_default()) {
    GdkRectangle primary = primary_area(display);
    screens.emplace();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      screens->push_back(screen_of(gdk_display_get_monitor(display, i), primary, builtin_at(display, i)));
    }
  }
  // GDK is asked before the lock is taken, so a thread in online waits only for the assignment.
  std::lock_guard lock(mu_);
  online_ = screens;
  return screens;
}

void GtkScreens::refresh() { read_and_store(); }

std::vector<Screen> GtkScreens::all() { return read_and_store().value_or(std::vector<Screen>{}); }

std::optional<Screen> GtkScreens::main() {
  auto screens = read_and_store();
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* primary = primary_monitor(display);
  if (!screens || !primary) return std::nullopt;
  // The list was filled in GDK's index order, so the primary monitor's index also finds its
  // Screen. The second bound keeps the index inside the list.
  for (int i = 0; i < gdk_display_get_n_monitors(display) && i < int(screens->size()); ++i) {
    if (gdk_display_get_monitor(display, i) == primary) return (*screens)[i];
  }
  return std::nullopt;
}

std::optional<std::vector<Screen>> GtkScreens::online() {
  std::lock_guard lock(mu_);
  return online_;
}

namespace {

// One is allocated for each signal and freed by forget when its handler is disconnected. screens
// is borrowed.
struct Watch {
  GtkScreens* screens;
  std::function<void()> changed;
};

// Added or removed alike: the copy is brought up to date before the caller hears of it.
void on_monitor(GdkDisplay*, GdkMonitor*, gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  watch->screens->refresh();
  watch->changed();
}

void forget(gpointer data, GClosure*) { delete static_cast<Watch*>(data); }

}  // namespace

bool GtkScreens::watch(std::function<void()> changed) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return false;
  // The power worker may ask before anything on the main thread has read the screens.
  refresh();
  // Both handlers call the same function object through the shared pointer, so state it keeps is
  // common to additions and removals. It lives until the last handler goes.
  auto shared = std::make_shared<std::function<void()>>(std::move(changed));
  auto call = [shared] { (*shared)(); };
  added_ = g_signal_connect_data(display, "monitor-added", G_CALLBACK(on_monitor), new Watch{this, call}, forget,
                                 GConnectFlags(0));
  removed_ = g_signal_connect_data(display, "monitor-removed", G_CALLBACK(on_monitor), new Watch{this, call}, forget,
                                   GConnectFlags(0));
  // The reference keeps the display valid for the disconnects in the destructor.
  watched_ = GDK_DISPLAY(g_object_ref(display));
  return true;
}

// Gives nullopt when the display, its seat or the pointer device is absent. The position is in
// root coordinates and goes through the same primary rectangle as the screens, so the two can be
// compared directly.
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
