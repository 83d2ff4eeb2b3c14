// The floating panel on X11: the shell's configured window, kept with its web view and page, made
// an undecorated utility window above the others. It never takes the X focus: while it is open it
// holds a keyboard grab (so its page gets the keys) and a pointer grab (so a press elsewhere ends
// them, which GDK reports as the window's focus-out).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "gtk_shell.hpp"
#include "platform/panel_window.hpp"

namespace platform::gtk {

class GtkPanelWindow : public PanelWindow, public std::enable_shared_from_this<GtkPanelWindow> {
 public:
  // Turns the window of `entry` into the panel; connect() must follow once it is owned by a
  // shared_ptr.
  explicit GtkPanelWindow(Entry& entry);
  ~GtkPanelWindow() override;
  void connect();

  const std::string& label() const override { return label_; }
  void hide() override;
  bool is_visible() override;
  void order_front_regardless() override;
  void show_and_make_key() override;
  void set_level(std::int64_t level) override;
  void set_alpha(double alpha) override;
  void animate_alpha(double alpha, std::chrono::milliseconds duration) override;
  void set_shadow(bool on) override { shadow_ = on; }
  void set_style_mask(std::uint64_t mask) override;
  void set_collection_behaviour(std::uint64_t behaviour) override;
  void set_transparent(bool on) override;
  void set_corner_radius(double radius) override;
  Rect frame() override;
  void set_frame(const Rect& frame, bool redisplay) override;

  // --- what the toolkit tells the panel (main thread) ---
  double alpha() const { return alpha_; }
  bool parked() const { return parked_; }
  bool holds_keyboard() const { return keyboard_; }
  bool holds_pointer() const { return pointer_; }
  // A press anywhere while the panel holds the grab: one outside ends it.
  bool on_press(GtkWidget* widget, const GdkEventButton& event);
  void on_allocated();
  void on_destroyed();
  gboolean on_draw(cairo_t* cr);
  gboolean retry_grab();
  gboolean fade_step();

 private:
  bool composited() const;
  // At the logical frame, or out of sight while alpha 0 cannot be drawn.
  void place();
  void map_in_front();
  void apply_alpha(double alpha);
  void apply_hints();
  void apply_shape();
  void apply_input_shape();
  void grab();
  void release();
  void cancel_fade();
  void cancel_retry();

  std::string label_;
  GtkWidget* window_;
  WebKitWebView* view_;
  GdkRGBA background_;
  GdkRectangle logical_;  // root pixels, y down: where the program put it
  double alpha_ = 1;
  bool parked_ = false;
  bool keyboard_ = false;
  bool pointer_ = false;
  bool want_grab_ = false;
  int grab_tries_ = 0;
  std::int64_t level_ = 1;
  std::uint64_t style_ = panel_style::NON_ACTIVATING;
  std::uint64_t behaviour_ = panel_behaviour::ALL_WORKSPACES | panel_behaviour::TRANSIENT;
  bool shadow_ = true;
  bool transparent_ = false;
  double radius_ = 0;
  guint press_hook_ = 0;
  guint retry_source_ = 0;
  guint fade_source_ = 0;
  double fade_from_ = 1, fade_to_ = 1;
  gint64 fade_start_ = 0, fade_length_ = 0;
};

class GtkPanelConverter : public PanelConverter {
 public:
  explicit GtkPanelConverter(GtkShell& shell) : shell_(shell) {}

  support::Result<std::shared_ptr<PanelWindow>> convert(const std::string& label) override;
  std::shared_ptr<PanelWindow> find(const std::string& label) override;

 private:
  GtkShell& shell_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<PanelWindow>> panels_;
};

}  // namespace platform::gtk
