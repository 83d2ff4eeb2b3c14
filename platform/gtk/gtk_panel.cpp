#include "gtk_panel.hpp"

#include <algorithm>
#include <cmath>

#include "gtk_screens.hpp"

namespace platform::gtk {

namespace {

// The WM_CLASS instance the panel's X window carries.
constexpr const char* kPanelClass = "vemlo-panel";
// Where a panel that must be drawn but not seen waits without a compositor: X roots start at 0.
constexpr int kParkX = -10000;
constexpr guint kFadeStepMs = 16;
constexpr guint kGrabRetryMs = 50;
constexpr int kGrabTries = 20;

// Every toolkit callback holds the panel weakly: the GtkWindow may outlive the wrapper.
using Weak = std::weak_ptr<GtkPanelWindow>;

void drop_weak(gpointer data) { delete static_cast<Weak*>(data); }
void drop_weak_closure(gpointer data, GClosure*) { delete static_cast<Weak*>(data); }
std::shared_ptr<GtkPanelWindow> lock(gpointer data) { return static_cast<Weak*>(data)->lock(); }

void on_allocate(GtkWidget*, GdkRectangle*, gpointer data) {
  if (auto panel = lock(data)) panel->on_allocated();
}

void on_destroy(GtkWidget*, gpointer data) {
  if (auto panel = lock(data)) panel->on_destroyed();
}

gboolean on_paint(GtkWidget*, cairo_t* cr, gpointer data) {
  auto panel = lock(data);
  return panel ? panel->on_draw(cr) : FALSE;
}

gboolean on_mapped(GtkWidget*, GdkEvent*, gpointer data) {
  if (auto panel = lock(data)) panel->retry_grab();
  return FALSE;
}

gboolean on_retry(gpointer data) {
  auto panel = lock(data);
  return panel ? panel->retry_grab() : G_SOURCE_REMOVE;
}

gboolean on_fade(gpointer data) {
  auto panel = lock(data);
  return panel ? panel->fade_step() : G_SOURCE_REMOVE;
}

gboolean on_press_hook(GSignalInvocationHint*, guint count, const GValue* values, gpointer data) {
  auto panel = lock(data);
  if (!panel || count < 2) return FALSE;
  auto* event = static_cast<GdkEvent*>(g_value_get_boxed(&values[1]));
  if (!event || event->type != GDK_BUTTON_PRESS) return TRUE;
  return panel->on_press(GTK_WIDGET(g_value_get_object(&values[0])), event->button);
}

guint press_signal() { return g_signal_lookup("button-press-event", GTK_TYPE_WIDGET); }

void rounded_rect(cairo_t* cr, double w, double h, double r) {
  r = std::min({r, w / 2, h / 2});
  cairo_new_sub_path(cr);
  cairo_arc(cr, w - r, r, r, -G_PI / 2, 0);
  cairo_arc(cr, w - r, h - r, r, 0, G_PI / 2);
  cairo_arc(cr, r, h - r, r, G_PI / 2, G_PI);
  cairo_arc(cr, r, r, r, G_PI, 3 * G_PI / 2);
  cairo_close_path(cr);
}

// The visual must be chosen before the window is realized: an RGBA one where a compositor can
// blend it. The WM_CLASS is read by window managers (and tests) when the window maps.
void give_visual_and_class(GtkWidget* window) {
  GdkScreen* screen = gtk_widget_get_screen(window);
  GdkVisual* rgba = gdk_screen_is_composited(screen) ? gdk_screen_get_rgba_visual(screen) : nullptr;
  if (rgba && gtk_widget_get_visual(window) != rgba) {
    if (gtk_widget_get_realized(window)) gtk_widget_unrealize(window);
    gtk_widget_set_visual(window, rgba);
  }
  if (GdkWindow* gdk_window = gtk_widget_get_window(window)) {
    std::string value = std::string(kPanelClass) + '\0' + gdk_get_program_class() + '\0';
    gdk_property_change(gdk_window, gdk_atom_intern_static_string("WM_CLASS"), gdk_atom_intern_static_string("STRING"),
                        8, GDK_PROP_MODE_REPLACE, reinterpret_cast<const guchar*>(value.data()), int(value.size()));
  } else {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_window_set_wmclass(GTK_WINDOW(window), kPanelClass, gdk_get_program_class());
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_widget_realize(window);
  }
}

}  // namespace

GtkPanelWindow::GtkPanelWindow(Entry& entry) : label_(entry.label), window_(entry.window), view_(entry.view) {
  background_ = GdkRGBA{1, 1, 1, 1};
  if (entry.config.background) gdk_rgba_parse(&background_, entry.config.background->c_str());
  GtkWindow* w = GTK_WINDOW(window_);
  bool was_visible = gtk_widget_get_visible(window_);
  if (was_visible) gtk_widget_hide(window_);
  // The program sizes the panel; the page follows the window instead of holding it at one size.
  gtk_widget_set_size_request(GTK_WIDGET(view_), -1, -1);
  gtk_window_set_resizable(w, TRUE);
  gtk_window_set_decorated(w, FALSE);
  // A utility window is the managed kind made for palettes and panels; the menu kinds are meant
  // for override-redirect windows, and window managers treat a managed one as they please.
  gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_UTILITY);
  logical_ = GdkRectangle{0, 0, int(entry.config.width), int(entry.config.height)};
  gtk_window_resize(w, logical_.width, logical_.height);
  gtk_window_move(w, logical_.x, logical_.y);
  give_visual_and_class(window_);
  apply_hints();
  if (was_visible) map_in_front();
}

GtkPanelWindow::~GtkPanelWindow() {
  // The sources and the hook hold the panel weakly; removing them is safe on any thread.
  if (fade_source_) g_source_remove(fade_source_);
  if (retry_source_) g_source_remove(retry_source_);
  if (press_hook_) g_signal_remove_emission_hook(press_signal(), press_hook_);
}

void GtkPanelWindow::connect() {
  // A window converted again keeps only its newest panel's handlers.
  for (auto fn : {G_CALLBACK(on_allocate), G_CALLBACK(on_destroy), G_CALLBACK(on_paint), G_CALLBACK(on_mapped)}) {
    g_signal_handlers_disconnect_matched(window_, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr, reinterpret_cast<gpointer>(fn),
                                         nullptr);
  }
  auto handle = [this](const char* signal, GCallback fn) {
    g_signal_connect_data(window_, signal, fn, new Weak(weak_from_this()), drop_weak_closure, GConnectFlags(0));
  };
  handle("size-allocate", G_CALLBACK(on_allocate));
  handle("destroy", G_CALLBACK(on_destroy));
  handle("draw", G_CALLBACK(on_paint));
  handle("map-event", G_CALLBACK(on_mapped));
  apply_shape();
}

bool GtkPanelWindow::composited() const { return window_ && gdk_screen_is_composited(gtk_widget_get_screen(window_)); }

void GtkPanelWindow::hide() {
  if (!window_) return;
  release();
  gtk_widget_hide(window_);
}

bool GtkPanelWindow::is_visible() { return window_ && gtk_widget_get_visible(window_); }

void GtkPanelWindow::order_front_regardless() {
  if (window_) map_in_front();
}

void GtkPanelWindow::show_and_make_key() {
  if (!window_) return;
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  map_in_front();
  grab_tries_ = 0;
  grab();
}

void GtkPanelWindow::map_in_front() {
  place();
  gtk_widget_show(window_);
  if (GdkWindow* gdk_window = gtk_widget_get_window(window_)) gdk_window_raise(gdk_window);
  apply_input_shape();
}

void GtkPanelWindow::place() {
  parked_ = alpha_ <= 0 && !composited();
  gtk_window_move(GTK_WINDOW(window_), parked_ ? kParkX : logical_.x, logical_.y);
}

// The keyboard is grabbed without owner events, so every key goes to the page even when another
// of our windows has the X focus. The pointer is grabbed with them, so the page still gets its own
// clicks and a press anywhere else is reported here, but only once no button is down: a press
// held on the status item opens the panel, and its release must still reach the item (GDK would
// hand it to the grab window).
void GtkPanelWindow::grab() {
  want_grab_ = true;
  if (!window_) return;
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  if (!gdk_window || !gtk_widget_get_mapped(window_)) return;  // on_mapped tries again
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
  GdkEvent* current = gtk_get_current_event();
  GdkGrabStatus status = GDK_GRAB_SUCCESS;
  if (!keyboard_) {
    status = gdk_seat_grab(seat, gdk_window, GDK_SEAT_CAPABILITY_KEYBOARD, FALSE, nullptr, current, nullptr, nullptr);
    keyboard_ = status == GDK_GRAB_SUCCESS;
  }
  bool button_down = false;
  if (keyboard_ && !pointer_) {
    GdkModifierType state{};
    gdk_device_get_state(gdk_seat_get_pointer(seat), gdk_window, nullptr, &state);
    button_down =
        state & (GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK | GDK_BUTTON4_MASK | GDK_BUTTON5_MASK);
    if (!button_down) {
      status =
          gdk_seat_grab(seat, gdk_window, GDK_SEAT_CAPABILITY_ALL_POINTING, TRUE, nullptr, current, nullptr, nullptr);
      pointer_ = status == GDK_GRAB_SUCCESS;
    }
  }
  if (current) gdk_event_free(current);
  if (keyboard_ && !press_hook_) {
    press_hook_ = g_signal_add_emission_hook(press_signal(), 0, on_press_hook, new Weak(weak_from_this()), drop_weak);
  }
  if (keyboard_ && pointer_) return;
  // Another client holds a grab for a moment (its menu closing, a drag): try a little longer, then
  // leave the panel shown as it is. A held button is waited for as long as it is held.
  if (!button_down && ++grab_tries_ >= kGrabTries) {
    g_debug("panel %s is shown without the %s: the grab failed (%d)", label_.c_str(),
            keyboard_ ? "pointer" : "keyboard", int(status));
    return;
  }
  if (!retry_source_) {
    retry_source_ =
        g_timeout_add_full(G_PRIORITY_DEFAULT, kGrabRetryMs, on_retry, new Weak(weak_from_this()), drop_weak);
  }
}

gboolean GtkPanelWindow::retry_grab() {
  retry_source_ = 0;
  if (want_grab_ && !(keyboard_ && pointer_) && is_visible()) grab();
  return G_SOURCE_REMOVE;
}

void GtkPanelWindow::cancel_retry() {
  if (retry_source_) g_source_remove(retry_source_);
  retry_source_ = 0;
}

// Ending the keyboard grab is what GDK reports as the focus leaving the window, once.
void GtkPanelWindow::release() {
  want_grab_ = false;
  cancel_retry();
  if (press_hook_) g_signal_remove_emission_hook(press_signal(), press_hook_);
  press_hook_ = 0;
  if (!keyboard_ && !pointer_) return;
  keyboard_ = pointer_ = false;
  gdk_seat_ungrab(gdk_display_get_default_seat(gtk_widget_get_display(window_)));
}

bool GtkPanelWindow::on_press(GtkWidget* widget, const GdkEventButton& event) {
  if (!keyboard_ || !window_) {
    press_hook_ = 0;
    return false;
  }
  if (gtk_widget_get_toplevel(widget) == window_) {
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    int x = 0, y = 0;
    gdk_window_get_origin(gdk_window, &x, &y);
    int w = gdk_window_get_width(gdk_window), h = gdk_window_get_height(gdk_window);
    if (event.x_root >= x && event.x_root < x + w && event.y_root >= y && event.y_root < y + h) return true;
  }
  press_hook_ = 0;  // the hook goes with this answer
  release();
  return false;
}

void GtkPanelWindow::set_level(std::int64_t level) {
  level_ = level;
  apply_hints();
}

void GtkPanelWindow::set_style_mask(std::uint64_t mask) {
  style_ = mask;
  apply_hints();
}

void GtkPanelWindow::set_collection_behaviour(std::uint64_t behaviour) {
  behaviour_ = behaviour;
  apply_hints();
}

void GtkPanelWindow::apply_hints() {
  if (!window_) return;
  GtkWindow* w = GTK_WINDOW(window_);
  gtk_window_set_keep_above(w, level_ > 0 || (behaviour_ & panel_behaviour::OVER_FULL_SCREEN));
  if (behaviour_ & panel_behaviour::ALL_WORKSPACES)
    gtk_window_stick(w);
  else
    gtk_window_unstick(w);
  bool transient = behaviour_ & panel_behaviour::TRANSIENT;
  gtk_window_set_skip_taskbar_hint(w, transient);
  gtk_window_set_skip_pager_hint(w, transient);
  bool non_activating = style_ & panel_style::NON_ACTIVATING;
  gtk_window_set_accept_focus(w, !non_activating);
  gtk_window_set_focus_on_map(w, !non_activating);
}

void GtkPanelWindow::set_alpha(double alpha) {
  cancel_fade();
  apply_alpha(alpha);
}

// With a compositor the window's opacity is the alpha. Without one, alpha 0 cannot be drawn: the
// panel then waits off-screen, still mapped so its page keeps rendering. Either way it takes no
// clicks at alpha 0.
void GtkPanelWindow::apply_alpha(double alpha) {
  alpha_ = std::clamp(alpha, 0.0, 1.0);
  if (!window_) return;
  bool composited = this->composited();
  gtk_widget_set_opacity(window_, composited ? alpha_ : 1.0);
  if (parked_ != (alpha_ <= 0 && !composited)) place();
  apply_input_shape();
}

void GtkPanelWindow::animate_alpha(double alpha, std::chrono::milliseconds duration) {
  cancel_fade();
  if (duration.count() <= 0 || !window_) return apply_alpha(alpha);
  fade_from_ = alpha_;
  fade_to_ = std::clamp(alpha, 0.0, 1.0);
  fade_start_ = g_get_monotonic_time();
  fade_length_ = gint64(duration.count()) * 1000;
  fade_source_ = g_timeout_add_full(G_PRIORITY_DEFAULT, kFadeStepMs, on_fade, new Weak(weak_from_this()), drop_weak);
}

// Without a compositor there is nothing to step, and no jump off-screen mid-fade: the target is
// recorded at the end (the program hides the panel itself then).
gboolean GtkPanelWindow::fade_step() {
  if (!window_) {
    fade_source_ = 0;
    return G_SOURCE_REMOVE;
  }
  double t = std::min(1.0, double(g_get_monotonic_time() - fade_start_) / double(fade_length_));
  bool composited = this->composited();
  if (t >= 1) {
    fade_source_ = 0;
    alpha_ = fade_to_;
    if (composited) gtk_widget_set_opacity(window_, alpha_);
    apply_input_shape();
    return G_SOURCE_REMOVE;
  }
  if (composited) {
    alpha_ = fade_from_ + (fade_to_ - fade_from_) * t;
    gtk_widget_set_opacity(window_, alpha_);
  }
  return G_SOURCE_CONTINUE;
}

void GtkPanelWindow::cancel_fade() {
  if (fade_source_) g_source_remove(fade_source_);
  fade_source_ = 0;
}

void GtkPanelWindow::apply_input_shape() {
  GdkWindow* gdk_window = window_ ? gtk_widget_get_window(window_) : nullptr;
  if (!gdk_window) return;
  if (alpha_ > 0) return gdk_window_input_shape_combine_region(gdk_window, nullptr, 0, 0);
  cairo_region_t* none = cairo_region_create();
  gdk_window_input_shape_combine_region(gdk_window, none, 0, 0);
  cairo_region_destroy(none);
}

void GtkPanelWindow::set_transparent(bool on) {
  transparent_ = on;
  if (!window_) return;
  GdkVisual* visual = gtk_widget_get_visual(window_);
  bool rgba = visual && gdk_visual_get_depth(visual) == 32;
  // Without an RGBA visual the window's own background shows under the page's clear parts.
  gtk_widget_set_app_paintable(window_, on && rgba);
  GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(view_, on ? &clear : &background_);
  gtk_widget_queue_draw(window_);
}

gboolean GtkPanelWindow::on_draw(cairo_t* cr) {
  if (!transparent_ || !gtk_widget_get_app_paintable(window_)) return FALSE;
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;
}

void GtkPanelWindow::set_corner_radius(double radius) {
  radius_ = std::max(0.0, radius);
  apply_shape();
}

void GtkPanelWindow::on_allocated() { apply_shape(); }

// Rounded corners through the X shape: they need no compositor.
void GtkPanelWindow::apply_shape() {
  GdkWindow* gdk_window = window_ ? gtk_widget_get_window(window_) : nullptr;
  if (!gdk_window) return;
  int w = gtk_widget_get_allocated_width(window_), h = gtk_widget_get_allocated_height(window_);
  if (radius_ <= 0 || w <= 1 || h <= 1) return gdk_window_shape_combine_region(gdk_window, nullptr, 0, 0);
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A1, w, h);
  cairo_t* cr = cairo_create(mask);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  rounded_rect(cr, w, h, radius_);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_region_t* region = gdk_cairo_region_create_from_surface(mask);
  gdk_window_shape_combine_region(gdk_window, region, 0, 0);
  cairo_region_destroy(region);
  cairo_surface_destroy(mask);
}

Rect GtkPanelWindow::frame() {
  GdkDisplay* display = window_ ? gtk_widget_get_display(window_) : gdk_display_get_default();
  return to_points(logical_, primary_area(display));
}

void GtkPanelWindow::set_frame(const Rect& frame, bool redisplay) {
  if (!window_) return;
  GdkRectangle primary = primary_area(gtk_widget_get_display(window_));
  logical_ = GdkRectangle{int(std::lround(primary.x + frame.x)),
                          int(std::lround(primary.y + primary.height - frame.y - frame.height)),
                          std::max(1, int(std::lround(frame.width))), std::max(1, int(std::lround(frame.height)))};
  gtk_window_resize(GTK_WINDOW(window_), logical_.width, logical_.height);
  place();
  if (redisplay) gtk_widget_queue_draw(window_);
}

void GtkPanelWindow::on_destroyed() {
  cancel_fade();
  release();
  window_ = nullptr;
  view_ = nullptr;
}

support::Result<std::shared_ptr<PanelWindow>> GtkPanelConverter::convert(const std::string& label) {
  if (!shell_.is_main_thread()) return support::error("Failed to get NSWindow: windows are reached on the main thread");
  Entry* entry = shell_.entry(label);
  if (!entry || !entry->window || !entry->view) {
    return support::error("Failed to get NSWindow: no window labelled " + label);
  }
  auto panel = std::make_shared<GtkPanelWindow>(*entry);
  panel->connect();
  {
    std::lock_guard lock(mu_);
    panels_[label] = panel;
  }
  g_debug("window %s is the panel", label.c_str());
  return std::shared_ptr<PanelWindow>(panel);
}

std::shared_ptr<PanelWindow> GtkPanelConverter::find(const std::string& label) {
  std::lock_guard lock(mu_);
  auto it = panels_.find(label);
  return it == panels_.end() ? nullptr : it->second;
}

}  // namespace platform::gtk
