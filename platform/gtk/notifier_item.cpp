/*
 * Exports a tray item over D-Bus and turns a host's calls back into the program's events. Artwork
 * handed to show is drawn in the theme's colour, as pixmaps for the current opacity and pressed
 * state and, if a private folder can be used, as named PNG files. A change of look redraws the
 * pixmaps and then signals the host, which reads the properties again through on_get. Calls from
 * the host arrive in on_call, which stores the click's point before raising the event, because
 * frame and pop_up place things by that stored point. register_with_watcher announces the item's
 * bus name and reports the outcome later, unless the item is destroyed first.
 */
#include "notifier_item.hpp"

#include "dbus_object.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "gtk_screens.hpp"
#include "platform/private_folder.hpp"
#include "status_art.hpp"

namespace platform::gtk {

namespace {

// Must match the interface name inside kXml, since signals are emitted under this one.
constexpr const char* kInterface = "org.kde.StatusNotifierItem";
// Hosts tell the point of a click, not the icon's frame: the item is taken as a tray's usual
// square around it, so the panel opens clear of the icon on a tray the work area holds.
constexpr int kItemBox = 24;
// The sizes of pixmaps offered; hosts pick the nearest to their own.
constexpr int kPixmapSizes[] = {16, 22, 24, 32, 48};
constexpr int kNamedIconSize = 64;

// What is declared here has to agree with the string comparisons in on_call and on_get: a new
// method or property needs a branch there too. GDBus checks the arguments of incoming calls
// against these types, which is why point_of can unpack "(ii)" without testing it.
constexpr const char* kXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

NotifierItem* self(gpointer data) { return static_cast<NotifierItem*>(data); }

void on_menu_destroy(GtkWidget* menu, gpointer data) { self(data)->on_menu_gone(menu); }

// The theme's foreground: a StatusNotifier host tells no colours, and the halo keeps the mark
// readable on a panel of the other shade.
GdkRGBA theme_ink() {
  // Without a screen the ink stays opaque black, and render_look then gives it a white halo.
  GdkRGBA ink{0, 0, 0, 1};
  GdkScreen* screen = gdk_screen_get_default();
  if (!screen) return ink;
  // There is no widget to ask for its colours, so a style context is built for the path of a plain
  // window. The path and the context are both released below.
  GtkStyleContext* style = gtk_style_context_new();
  GtkWidgetPath* path = gtk_widget_path_new();
  gtk_widget_path_append_type(path, GTK_TYPE_WINDOW);
  gtk_style_context_set_path(style, path);
  gtk_style_context_set_screen(style, screen);
  gtk_style_context_get_color(style, GTK_STATE_FLAG_NORMAL, &ink);
  gtk_widget_path_unref(path);
  g_object_unref(style);
  ink.alpha = 1;
  return ink;
}

// Returns a new pixbuf that the caller must unref, or null when the artwork cannot be loaded. The
// halo is picked against the ink: black ink has luminance 0, below 0.5, so it gets a white halo,
// while white ink gets a black one. The look's scale is fixed at 1 because sizes here are already
// in pixels.
GdkPixbuf* render_look(const std::vector<unsigned char>& artwork, int size, double alpha, bool highlighted) {
  GdkPixbuf* mark = load(artwork, int(std::lround(size * kMarkShare)), nullptr);
  if (!mark) return nullptr;
  GdkRGBA ink = theme_ink();
  GdkRGBA halo = luminance(ink) < 0.5 ? GdkRGBA{1, 1, 1, 1} : GdkRGBA{0, 0, 0, 1};
  GdkPixbuf* drawn = draw_mark(mark, Look{size, 1, ink, halo, alpha, highlighted});
  g_object_unref(mark);
  return drawn;
}

// One pixmap as the protocol has it: width, height, ARGB32 pixels in network byte order.
GVariant* pixmap_of(GdkPixbuf* pixbuf) {
  const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf), channels = gdk_pixbuf_get_n_channels(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  // Rows of a pixbuf may end in padding, so the source steps by stride while the target is packed.
  // At width 16, the pixel at x 3, y 2 lands at byte (2 * 16 + 3) * 4 = 140, its alpha first and
  // then red, green and blue. A source of three channels has no alpha and counts as opaque.
  std::vector<guchar> argb(std::size_t(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      guchar* q = &argb[(std::size_t(y) * width + x) * 4];
      q[0] = channels == 4 ? p[3] : 255;
      q[1] = p[0];
      q[2] = p[1];
      q[3] = p[2];
    }
  }
  // The array is copied into the variant, so argb may go out of scope; "@ay" then takes over the
  // floating reference.
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  return g_variant_new("(ii@ay)", width, height, bytes);
}

// The named icon of a look: live or not, pressed or not.
std::string name_of(double alpha, bool highlighted) {
  // Opacity is reduced to two steps: 0.8 gives the live name, 0.75 and below the idle one. show
  // names its files through this same function, with 1.0 and 0.5, so the names given to hosts
  // match the files written.
  return std::string(alpha > 0.75 ? "vemlo-status-live" : "vemlo-status-idle") + (highlighted ? "-pressed" : "");
}

}  // namespace

NotifierItem::NotifierItem(GDBusConnection* bus, std::optional<std::string> icon_folder)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
      name_("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1"),
      cancel_(g_cancellable_new()),
      icon_folder_(std::move(icon_folder)) {
  GError* error = nullptr;
  // The object and its menu are exported before the name is requested, so a host that sees the
  // name appear finds both in place. If the export fails, registration_ stays 0 and emit does
  // nothing.
  registration_ = g_dbus_connection_register_object(bus_, kItemPath, dbus_object::interface_info<NotifierItem>(kXml),
                                                    dbus_object::vtable<NotifierItem>(), this, nullptr, &error);
  if (!registration_) {
    g_warning("the status item cannot be exported: %s", error ? error->message : "");
    g_clear_error(&error);
  }
  menu_export_ = std::make_unique<DbusMenu>(bus_, kMenuPath);
  // The item's conventional name: hosts that list items by name look for it at kItemPath.
  owner_ = g_bus_own_name_on_connection(bus_, name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, nullptr, nullptr,
                                        nullptr, nullptr);
}

NotifierItem::~NotifierItem() {
  // Ends a registration still under way: its callback sees the cancelled error and returns without
  // calling done.
  g_cancellable_cancel(cancel_);
  g_object_unref(cancel_);
  // Destroying the menu runs on_menu_gone on this object, so it has to happen while the members
  // are still alive.
  if (menu_) gtk_widget_destroy(menu_);
  if (owner_) g_bus_unown_name(owner_);
  menu_export_.reset();
  if (registration_) g_dbus_connection_unregister_object(bus_, registration_);
  if (pixmaps_) g_variant_unref(pixmaps_);
  // Last, because giving up the exports above still needs the connection.
  g_object_unref(bus_);
}

support::Status NotifierItem::show(std::span<const unsigned char> icon, StatusItemEvents events) {
  std::vector<unsigned char> artwork(icon.begin(), icon.end());
  // Unreadable artwork returns before anything is stored, so an earlier icon and its events stay
  // in use.
  if (auto unreadable = check_icon(artwork); !unreadable) return unreadable;
  artwork_ = std::move(artwork);
  events_ = std::move(events);
  if (icon_folder_) {
    // A refused folder is not a failure of show: the item goes on with pixmaps alone, and IconName
    // and IconThemePath become empty.
    if (auto refused = private_folder(*icon_folder_); !refused) {
      std::fprintf(stderr, "[tray] the status item's icons stay unnamed: %s\n", refused.error().c_str());
      icon_folder_.reset();
    }
  }
  // Every look as a named icon, so a host that draws names rather than pixmaps follows the state.
  for (bool live : {false, true}) {
    for (bool pressed : {false, true}) {
      // Checked on every pass because a failed save below clears the folder. One missing file
      // gives up names for all looks, so that IconName cannot point at a picture that was not
      // written.
      if (!icon_folder_) break;
      double alpha = live ? 1.0 : 0.5;
      GdkPixbuf* drawn = render_look(artwork_, kNamedIconSize, alpha, pressed);
      std::string file = *icon_folder_ + "/" + name_of(alpha, pressed) + ".png";
      GError* error = nullptr;
      if (!drawn || !gdk_pixbuf_save(drawn, file.c_str(), "png", &error, nullptr)) {
        std::fprintf(stderr, "[tray] the status item's icons stay unnamed: %s\n", error ? error->message : file.c_str());
        icon_folder_.reset();
      }
      g_clear_error(&error);
      if (drawn) g_object_unref(drawn);
    }
  }
  render();
  return {};
}

std::string NotifierItem::icon_name() const { return icon_folder_ ? name_of(alpha_, highlighted_) : ""; }

void NotifierItem::render() {
  if (artwork_.empty()) return;
  GVariantBuilder all;
  g_variant_builder_init(&all, G_VARIANT_TYPE("a(iiay)"));
  for (int size : kPixmapSizes) {
    if (GdkPixbuf* drawn = render_look(artwork_, size, alpha_, highlighted_)) {
      g_variant_builder_add_value(&all, pixmap_of(drawn));
      g_object_unref(drawn);
    }
  }
  if (pixmaps_) g_variant_unref(pixmaps_);
  // The builder's result is floating; sinking it makes this object its owner until the next render
  // or the destructor. The new pixmaps are in place before NewIcon goes out, since hosts answer
  // that signal by reading the properties again.
  pixmaps_ = g_variant_ref_sink(g_variant_builder_end(&all));
  emit("NewIcon");
}

void NotifierItem::emit(const char* signal, GVariant* parameters) {
  if (!registration_) return;
  g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, kInterface, signal, parameters, nullptr);
}

void NotifierItem::set_alpha(double alpha) {
  alpha = std::clamp(alpha, 0.0, 1.0);
  // The comparison follows the clamp, so 1.5 on an item already at 1.0 changes nothing and costs
  // neither five renderings nor a signal.
  if (alpha == alpha_) return;
  alpha_ = alpha;
  render();
}

void NotifierItem::set_highlighted(bool on) {
  if (on == highlighted_) return;
  highlighted_ = on;
  render();
}

void NotifierItem::set_menu(std::vector<MenuEntry> entries) { menu_export_->set(std::move(entries)); }

std::optional<Rect> NotifierItem::frame() {
  // No position is known until the first Activate. After that the box follows the latest one: a
  // click at 1900,10 gives a 24 by 24 square starting at 1888,-2.
  if (!activated_at_) return std::nullopt;
  GdkRectangle area{activated_at_->x - kItemBox / 2, activated_at_->y - kItemBox / 2, kItemBox, kItemBox};
  return to_points(area, primary_area(gdk_display_get_default()));
}

void NotifierItem::pop_up(std::vector<MenuEntry> entries) {
  if (menu_) gtk_widget_destroy(menu_);
  menu_ = make_menu(entries);
  g_signal_connect(menu_, "destroy", G_CALLBACK(on_menu_destroy), this);
  // The point of the last right click, or the root's corner if there was none.
  GdkPoint at = menu_at_.value_or(GdkPoint{0, 0});
  GdkRectangle area{at.x, at.y, 1, 1};
  GdkWindow* root = gdk_screen_get_root_window(gdk_screen_get_default());
  // GTK flips it above the point when the tray is at the bottom of the screen.
  gtk_menu_popup_at_rect(GTK_MENU(menu_), root, &area, GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
}

void NotifierItem::on_menu_gone(GtkWidget* menu) {
  // The comparison keeps the end of an older menu from clearing the pointer to a newer one.
  if (menu_ == menu) menu_ = nullptr;
}

GdkPoint NotifierItem::point_of(GVariant* parameters) const {
  gint32 x = 0, y = 0;
  g_variant_get(parameters, "(ii)", &x, &y);
  GdkDisplay* display = gdk_display_get_default();
  // A host that sends 0,0 is taken to know no position, so the pointer's is used. GDK reports that
  // already divided by the scale, hence the return before the division below.
  if (x == 0 && y == 0 && display) {
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    return GdkPoint{x, y};
  }
  // Hosts speak device pixels; GDK's root coordinates are divided by the scale.
  int scale = display ? std::max(1, gdk_window_get_scale_factor(gdk_screen_get_root_window(gdk_screen_get_default()))) : 1;
  // At scale 2, a click at 3800,20 becomes 1900,10.
  return GdkPoint{x / scale, y / scale};
}

// Each branch answers the invocation exactly once, and does so before raising events, so the host
// does not wait for what the handlers do.
void NotifierItem::on_call(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation) {
  if (method == "Activate") {
    // Stored first, because a handler may ask for frame while it runs.
    activated_at_ = point_of(parameters);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // A click is a press and its release: this protocol has no press and hold.
    if (events_.pressed) events_.pressed();
    if (events_.released) events_.released();
  } else if (method == "ContextMenu" || method == "SecondaryActivate") {
    menu_at_ = point_of(parameters);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (events_.right_clicked) events_.right_clicked();
  } else if (method == "Scroll") {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method.c_str());
  }
}

GVariant* NotifierItem::on_get(const std::string& property) {
  // An empty array has no element to take its type from, so the type is spelled out.
  auto no_pixmaps = [] { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); };
  if (property == "Category") return g_variant_new_string("ApplicationStatus");
  if (property == "Id") return g_variant_new_string("vemlo");
  if (property == "Title") return g_variant_new_string("Vemlo");
  if (property == "Status") return g_variant_new_string("Active");
  if (property == "WindowId") return g_variant_new_int32(0);
  if (property == "IconThemePath") return g_variant_new_string(icon_folder_.value_or("").c_str());
  if (property == "IconName") return g_variant_new_string(icon_name().c_str());
  // Hands out an extra reference, because pixmaps_ keeps its own for later reads.
  if (property == "IconPixmap") return pixmaps_ ? g_variant_ref(pixmaps_) : no_pixmaps();
  if (property == "OverlayIconName" || property == "AttentionIconName" || property == "AttentionMovieName")
    return g_variant_new_string("");
  if (property == "OverlayIconPixmap" || property == "AttentionIconPixmap") return no_pixmaps();
  if (property == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), "Vemlo", "");
  if (property == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (property == "Menu") return g_variant_new_object_path(kMenuPath);
  return nullptr;
}

void NotifierItem::register_with_watcher(std::function<void(bool ok, const std::string& why)> done) {
  // The call outlives this function, so the callback moves to the heap; the unique_ptr in the
  // reply handler frees it on every path, cancelled or not.
  auto* callback = new std::function<void(bool, const std::string&)>(std::move(done));
  // With no auto start, a missing watcher comes back as an error and is not launched. A watcher
  // that stays silent fails the call after 5000 ms, so done still hears of it.
  g_dbus_connection_call(
      bus_, kWatcherName, "/StatusNotifierWatcher", kWatcherName, "RegisterStatusNotifierItem",
      g_variant_new("(s)", name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, cancel_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(bool, const std::string&)>> callback(
            static_cast<std::function<void(bool, const std::string&)>*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply) g_variant_unref(reply);
        if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
          g_error_free(error);
          return;  // the item is gone
        }
        std::string why = error ? error->message : "";
        if (error) g_error_free(error);
        (*callback)(reply != nullptr, why);
      },
      callback);
}

}  // namespace platform::gtk
