#include "gtk_status_item.hpp"

#include <gdk/gdkx.h>
#undef Status  // Xlib's, from gdkx.h

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "gtk_screens.hpp"
#include "status_art.hpp"

// GtkStatusIcon is deprecated in GTK 3 but is the way to an XEmbed tray; nothing replaces it there.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace platform::gtk {

namespace {

constexpr guint kNoTrayAfterMs = 3000;
constexpr const char* kNoTray =
    "[tray] no system tray was found: the chat window and a second launch still open Vemlo\n";

GtkStatusItem* self(gpointer data) { return static_cast<GtkStatusItem*>(data); }

gboolean on_click(GtkStatusIcon*, GdkEventButton* event, gpointer data) { return self(data)->on_button(*event); }

gboolean on_size_changed(GtkStatusIcon*, gint size, gpointer data) {
  self(data)->on_size(size);
  return TRUE;
}

void on_embedded(GObject*, GParamSpec*, gpointer data) { self(data)->on_embedding(); }
void on_tray_colours(GObject*, GParamSpec*, gpointer data) { self(data)->on_colours(); }
void on_menu_destroy(GtkWidget* menu, gpointer data) { self(data)->on_menu_gone(menu); }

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
  withdraw();
  for (auto& [key, icon] : renderings_) g_object_unref(icon);
}

void GtkStatusItem::withdraw() {
  if (no_tray_source_) g_source_remove(no_tray_source_);
  if (settle_source_) g_source_remove(settle_source_);
  no_tray_source_ = settle_source_ = 0;
  if (menu_) gtk_widget_destroy(menu_);
  if (watched_tray_) g_signal_handlers_disconnect_by_data(watched_tray_, this);
  watched_tray_ = nullptr;
  if (icon_) {
    g_signal_handlers_disconnect_by_data(icon_, this);
    // Its tray window goes with it, and the tray lets its place go.
    g_object_unref(icon_);
    icon_ = nullptr;
  }
}

void GtkStatusItem::set_menu(std::vector<MenuEntry>) {
  // An XEmbed tray shows no menu of its own: the right click pops it up.
}

support::Status GtkStatusItem::show(std::span<const unsigned char> icon, StatusItemEvents events) {
  std::vector<unsigned char> artwork(icon.begin(), icon.end());
  if (auto unreadable = check_icon(artwork); !unreadable) return unreadable;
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
  GtkWidget* menu = make_menu(entries);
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
