#include "gtk_status_item.hpp"

#include <gdk/gdkx.h>
#undef Status  // Xlib's, from gdkx.h

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "gtk_screens.hpp"

// GtkStatusIcon is deprecated in GTK 3 but is the way to an XEmbed tray; nothing replaces it there.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace platform::gtk {

namespace {

constexpr guint kNoTrayAfterMs = 3000;
constexpr const char* kNoTray =
    "[tray] no system tray was found: the chat window and a second launch still open Vemlo\n";
// The mark's share of the tray's square: room for the halo and the pressed plate around it.
constexpr double kMarkShare = 0.75;

void fit_to_box(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  int box = GPOINTER_TO_INT(data);
  if (box <= 0 || width <= 0 || height <= 0) return;
  double scale = std::min(double(box) / width, double(box) / height);
  gdk_pixbuf_loader_set_size(loader, std::max(1, int(std::lround(width * scale))),
                             std::max(1, int(std::lround(height * scale))));
}

// The artwork read by gdk-pixbuf, fitted in a `box` pixels square when box > 0 (an SVG is drawn
// at that size, not scaled afterwards).
GdkPixbuf* load(const std::vector<unsigned char>& bytes, int box, std::string* error) {
  if (bytes.empty()) {
    if (error) *error = "no image in the data";
    return nullptr;
  }
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  g_signal_connect(loader, "size-prepared", G_CALLBACK(fit_to_box), GINT_TO_POINTER(box));
  GError* failure = nullptr;
  bool written = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &failure);
  bool closed = gdk_pixbuf_loader_close(loader, written ? &failure : nullptr);
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf) g_object_ref(pixbuf);
  if (!pixbuf && error) *error = failure ? failure->message : "no image in the data";
  if (failure) g_error_free(failure);
  g_object_unref(loader);
  return pixbuf;
}

double luminance(const GdkRGBA& c) { return 0.2126 * c.red + 0.7152 * c.green + 0.0722 * c.blue; }

struct Look {
  int canvas;  // device pixels, square
  int scale;
  GdkRGBA ink, halo;
  double alpha;
  bool highlighted;
};

void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -G_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, G_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, G_PI / 2, G_PI);
  cairo_arc(cr, x + r, y + r, r, G_PI, 3 * G_PI / 2);
  cairo_close_path(cr);
}

// The mark's coverage, filled with the ink over a halo one device pixel wide (per scale), on the
// plate when pressed, all at the item's opacity; handed to GTK as a PNG icon so the image is
// drawn at the device scale.
GIcon* draw(GdkPixbuf* mark, const Look& look) {
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, look.canvas, look.canvas);
  cairo_t* cr = cairo_create(out);
  cairo_surface_t* coverage = gdk_cairo_surface_create_from_pixbuf(mark, 1, nullptr);
  double x = std::floor((look.canvas - gdk_pixbuf_get_width(mark)) / 2.0);
  double y = std::floor((look.canvas - gdk_pixbuf_get_height(mark)) / 2.0);

  cairo_push_group(cr);
  if (look.highlighted) {
    // Tinted with the ink and edged with the halo's colour: one of the two shows on any tray.
    double inset = look.scale;
    double side = look.canvas - 2 * inset;
    rounded_rect(cr, inset + 0.5 * look.scale, inset + 0.5 * look.scale, side - look.scale, side - look.scale,
                 side * 0.22);
    cairo_set_source_rgba(cr, look.ink.red, look.ink.green, look.ink.blue, 0.2);
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, look.scale);
    cairo_set_source_rgba(cr, look.halo.red, look.halo.green, look.halo.blue, 0.35);
    cairo_stroke(cr);
  }
  cairo_push_group(cr);
  cairo_set_source_rgba(cr, look.halo.red, look.halo.green, look.halo.blue, 1);
  for (int step = 0; step < 16; ++step) {
    double angle = step * G_PI / 8;
    cairo_mask_surface(cr, coverage, x + look.scale * std::cos(angle), y + look.scale * std::sin(angle));
  }
  cairo_pop_group_to_source(cr);
  cairo_paint_with_alpha(cr, 0.7);
  cairo_set_source_rgba(cr, look.ink.red, look.ink.green, look.ink.blue, 1);
  cairo_mask_surface(cr, coverage, x, y);
  cairo_pop_group_to_source(cr);
  cairo_paint_with_alpha(cr, look.alpha);

  cairo_destroy(cr);
  cairo_surface_destroy(coverage);
  cairo_surface_flush(out);
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(out, 0, 0, look.canvas, look.canvas);
  cairo_surface_destroy(out);
  gchar* png = nullptr;
  gsize size = 0;
  GIcon* icon = nullptr;
  if (pixbuf && gdk_pixbuf_save_to_buffer(pixbuf, &png, &size, "png", nullptr, nullptr)) {
    GBytes* bytes = g_bytes_new_take(png, size);
    icon = g_bytes_icon_new(bytes);
    g_bytes_unref(bytes);
  }
  if (pixbuf) g_object_unref(pixbuf);
  return icon;
}

GtkStatusItem* self(gpointer data) { return static_cast<GtkStatusItem*>(data); }

gboolean on_click(GtkStatusIcon*, GdkEventButton* event, gpointer data) { return self(data)->on_button(*event); }

gboolean on_size_changed(GtkStatusIcon*, gint size, gpointer data) {
  self(data)->on_size(size);
  return TRUE;
}

void on_embedded(GObject*, GParamSpec*, gpointer data) { self(data)->on_embedding(); }
void on_tray_colours(GObject*, GParamSpec*, gpointer data) { self(data)->on_colours(); }

// A menu entry's action runs from the loop, once the menu is down and its grab released.
void on_activate(GtkMenuItem*, gpointer data) {
  auto* action = new std::function<void()>(*static_cast<std::function<void()>*>(data));
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer fn) -> gboolean {
        if (auto& run = *static_cast<std::function<void()>*>(fn)) run();
        return G_SOURCE_REMOVE;
      },
      action, [](gpointer fn) { delete static_cast<std::function<void()>*>(fn); });
}

void on_menu_deactivate(GtkMenuShell* menu, gpointer) {
  // Destroyed from the loop: the item being activated still runs its handler first.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer widget) -> gboolean {
        gtk_widget_destroy(GTK_WIDGET(widget));
        return G_SOURCE_REMOVE;
      },
      g_object_ref(menu), g_object_unref);
}

void on_menu_destroy(GtkWidget* menu, gpointer data) { self(data)->on_menu_gone(menu); }

constexpr const char* kKeyData = "vemlo-key";

// The keys shown beside the items work while the menu is open. A popped-up menu hands no key to an
// accelerator group (it belongs to no window that could hold one), so it looks them up itself, and
// a key chooses its item as a click does.
gboolean on_menu_key(GtkWidget* menu, GdkEventKey* event, gpointer) {
  if ((event->state & gtk_accelerator_get_default_mod_mask()) != GDK_CONTROL_MASK) return FALSE;
  guint key = gdk_keyval_to_lower(event->keyval);
  GtkWidget* chosen = nullptr;
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* it = items; it && !chosen; it = it->next) {
    if (GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(it->data), kKeyData)) == key) chosen = GTK_WIDGET(it->data);
  }
  g_list_free(items);
  if (!chosen) return FALSE;
  gtk_menu_shell_activate_item(GTK_MENU_SHELL(menu), chosen, TRUE);
  return TRUE;
}

// A status icon shown from the start, whose tray window has the WM_CLASS "vemlo". The window takes
// its class when it is realized, which a shown status icon does while it is made, so it is made
// under our name. Renaming it afterwards (gtk_status_icon_set_name) takes the realized window down
// and up again, and an icon made hidden and shown a moment later races the tray's embedding: both
// trip GDK's assertion on the window's frozen updates (gdk_window_thaw_toplevel_updates).
GtkStatusIcon* make_named_icon() {
  // GLib keeps every program name it was given: the old one stays valid for other threads.
  const char* program = g_get_prgname();
  g_set_prgname("vemlo");
  auto* icon = GTK_STATUS_ICON(g_object_new(GTK_TYPE_STATUS_ICON, "visible", TRUE, nullptr));
  if (program) g_set_prgname(program);
  return icon;
}

}  // namespace

GtkStatusItem::~GtkStatusItem() {
  if (no_tray_source_) g_source_remove(no_tray_source_);
  if (settle_source_) g_source_remove(settle_source_);
  if (menu_) gtk_widget_destroy(menu_);
  if (watched_tray_) g_signal_handlers_disconnect_by_data(watched_tray_, this);
  for (auto& [key, icon] : renderings_) g_object_unref(icon);
  if (icon_) {
    g_signal_handlers_disconnect_by_data(icon_, this);
    g_object_unref(icon_);
  }
}

support::Status GtkStatusItem::show(std::span<const unsigned char> icon, StatusItemEvents events) {
  std::vector<unsigned char> artwork(icon.begin(), icon.end());
  std::string why;
  GdkPixbuf* probe = load(artwork, 0, &why);
  if (!probe) return support::error("the status item's icon cannot be read: " + why);
  g_object_unref(probe);
  artwork_ = std::move(artwork);
  events_ = std::move(events);
  for (auto& [key, rendering] : renderings_) g_object_unref(rendering);
  renderings_.clear();
  if (icon_) {
    render();
    return {};
  }

  icon_ = make_named_icon();
  gtk_status_icon_set_title(icon_, "Vemlo");
  gtk_status_icon_set_tooltip_text(icon_, "Vemlo");
  g_signal_connect(icon_, "button-press-event", G_CALLBACK(on_click), this);
  g_signal_connect(icon_, "button-release-event", G_CALLBACK(on_click), this);
  g_signal_connect(icon_, "size-changed", G_CALLBACK(on_size_changed), this);
  g_signal_connect(icon_, "notify::embedded", G_CALLBACK(on_embedded), this);
  render();
  no_tray_source_ = g_timeout_add(
      kNoTrayAfterMs, [](gpointer data) -> gboolean { return self(data)->on_no_tray(); }, this);
  return {};
}

gboolean GtkStatusItem::on_no_tray() {
  no_tray_source_ = 0;
  if (!gtk_status_icon_is_embedded(icon_) && !warned_) {
    warned_ = true;
    std::fputs(kNoTray, stderr);
  }
  return G_SOURCE_REMOVE;
}

void GtkStatusItem::on_embedding() {
  if (!gtk_status_icon_is_embedded(icon_)) {
    g_debug("status item left the tray");
    return;
  }
  // The tray sizes and places the icon after docking it: the frame is logged once it has one.
  settle_tries_ = 0;
  if (!settle_source_) {
    settle_source_ = g_timeout_add(
        50, [](gpointer data) -> gboolean { return self(data)->on_embed_settled(); }, this);
  }
  render();
}

gboolean GtkStatusItem::on_embed_settled() {
  auto area = geometry();
  if (area && ((area->width > 1 && area->height > 1) || ++settle_tries_ >= 40)) {
    settle_source_ = 0;
    g_debug("status item embedded at %d,%d %dx%d", area->x, area->y, area->width, area->height);
    return G_SOURCE_REMOVE;
  }
  if (!area) {
    settle_source_ = 0;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

void GtkStatusItem::on_size(int size) {
  size_ = std::max(size, 8);
  render();
}

void GtkStatusItem::on_colours() { render(); }

void GtkStatusItem::set_alpha(double alpha) {
  alpha_ = std::clamp(alpha, 0.0, 1.0);
  render();
}

void GtkStatusItem::set_highlighted(bool on) {
  highlighted_ = on;
  render();
}

GtkWidget* GtkStatusItem::tray() {
  if (!icon_ || !GDK_IS_X11_DISPLAY(gdk_display_get_default())) return nullptr;
  guint32 id = gtk_status_icon_get_x11_window_id(icon_);
  GtkWidget* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* it = toplevels; it && !found; it = it->next) {
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(it->data));
    if (window && GDK_IS_X11_WINDOW(window) && gdk_x11_window_get_xid(window) == id) found = GTK_WIDGET(it->data);
  }
  g_list_free(toplevels);
  if (found && found != watched_tray_ && g_object_class_find_property(G_OBJECT_GET_CLASS(found), "fg-color")) {
    if (watched_tray_) g_signal_handlers_disconnect_by_data(watched_tray_, this);
    watched_tray_ = found;
    g_signal_connect(found, "notify::fg-color", G_CALLBACK(on_tray_colours), this);
  }
  return found;
}

void GtkStatusItem::render() {
  if (!icon_ || artwork_.empty()) return;
  GtkWidget* host = tray();
  // The tray's colours (_NET_SYSTEM_TRAY_COLORS) reach GTK's tray icon as "fg-color"; without them
  // it reports black, and the theme's foreground stands in.
  GdkRGBA ink{0, 0, 0, 1};
  bool from_tray = false;
  if (host && g_object_class_find_property(G_OBJECT_GET_CLASS(host), "fg-color")) {
    GdkRGBA* colour = nullptr;
    g_object_get(host, "fg-color", &colour, nullptr);
    if (colour) {
      from_tray = colour->red > 0 || colour->green > 0 || colour->blue > 0;
      if (from_tray) ink = *colour;
      gdk_rgba_free(colour);
    }
  }
  if (host && !from_tray) {
    GtkStyleContext* style = gtk_widget_get_style_context(host);
    gtk_style_context_get_color(style, gtk_style_context_get_state(style), &ink);
  }
  ink.alpha = 1;
  GdkRGBA halo = luminance(ink) < 0.5 ? GdkRGBA{1, 1, 1, 1} : GdkRGBA{0, 0, 0, 1};
  int scale = host ? std::max(1, gtk_widget_get_scale_factor(host)) : 1;

  std::vector<int> key{size_, scale, int(ink.red * 255), int(ink.green * 255), int(ink.blue * 255)};
  if (key != rendered_for_) {
    for (auto& [look, rendering] : renderings_) g_object_unref(rendering);
    renderings_.clear();
    rendered_for_ = key;
  }
  auto look = std::make_pair(int(std::lround(alpha_ * 1000)), highlighted_);
  auto found = renderings_.find(look);
  if (found == renderings_.end()) {
    int canvas = size_ * scale;
    GdkPixbuf* mark = load(artwork_, int(std::lround(canvas * kMarkShare)), nullptr);
    if (!mark) return;
    GIcon* drawn = draw(mark, Look{canvas, scale, ink, halo, alpha_, highlighted_});
    g_object_unref(mark);
    if (!drawn) return;
    found = renderings_.emplace(look, drawn).first;
  }
  gtk_status_icon_set_from_gicon(icon_, found->second);
}

std::optional<GdkRectangle> GtkStatusItem::geometry() {
  if (!icon_ || !gtk_status_icon_is_embedded(icon_)) return std::nullopt;
  GdkScreen* screen = nullptr;
  GdkRectangle area{};
  if (!gtk_status_icon_get_geometry(icon_, &screen, &area, nullptr)) return std::nullopt;
  return area;
}

guint32 GtkStatusItem::x_window() { return icon_ ? gtk_status_icon_get_x11_window_id(icon_) : 0; }

std::optional<Rect> GtkStatusItem::frame() {
  auto area = geometry();
  if (!area) return std::nullopt;
  return to_points(*area, primary_area(gdk_display_get_default()));
}

void GtkStatusItem::pop_up(std::vector<MenuEntry> entries) {
  if (menu_) gtk_widget_destroy(menu_);
  GtkWidget* menu = gtk_menu_new();
  for (auto& entry : entries) {
    GtkWidget* item = nullptr;
    if (entry.separator) {
      item = gtk_separator_menu_item_new();
    } else if (entry.checked) {
      item = gtk_check_menu_item_new_with_label(entry.title.c_str());
      // Set before the handler is connected: setting the state activates the item.
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), *entry.checked);
    } else {
      item = gtk_menu_item_new_with_label(entry.title.c_str());
    }
    if (!entry.separator) {
      GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
      if (!entry.key.empty() && GTK_IS_ACCEL_LABEL(label)) {
        guint key = gdk_keyval_to_lower(gdk_unicode_to_keyval(g_utf8_get_char(entry.key.c_str())));
        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, GDK_CONTROL_MASK);
        g_object_set_data(G_OBJECT(item), kKeyData, GUINT_TO_POINTER(key));
      }
      g_signal_connect_data(
          item, "activate", G_CALLBACK(on_activate), new std::function<void()>(entry.activate),
          [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags(0));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  g_signal_connect(menu, "deactivate", G_CALLBACK(on_menu_deactivate), nullptr);
  g_signal_connect(menu, "key-press-event", G_CALLBACK(on_menu_key), nullptr);
  g_signal_connect(menu, "destroy", G_CALLBACK(on_menu_destroy), this);
  menu_ = menu;

  // Just below the item; GTK flips it above when the tray is at the bottom of the screen.
  GdkEvent* trigger = gtk_get_current_event();
  if (auto area = geometry()) {
    GdkWindow* root = gdk_screen_get_root_window(gdk_screen_get_default());
    gtk_menu_popup_at_rect(GTK_MENU(menu), root, &*area, GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
  } else {
    gtk_menu_popup_at_pointer(GTK_MENU(menu), trigger);
  }
  if (trigger) gdk_event_free(trigger);
}

void GtkStatusItem::on_menu_gone(GtkWidget* menu) {
  if (menu_ == menu) menu_ = nullptr;
}

gboolean GtkStatusItem::on_button(const GdkEventButton& event) {
  // GTK adds a second press event for a double click: one press is one press.
  if (event.type == GDK_BUTTON_PRESS) {
    if (event.button == 1 && events_.pressed) events_.pressed();
    if (event.button == 3 && events_.right_clicked) events_.right_clicked();
  } else if (event.type == GDK_BUTTON_RELEASE && event.button == 1 && events_.released) {
    events_.released();
  }
  return TRUE;
}

}  // namespace platform::gtk

G_GNUC_END_IGNORE_DEPRECATIONS
