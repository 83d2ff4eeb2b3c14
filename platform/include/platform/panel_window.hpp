// A configured window turned into the floating panel under the status item: above other
// windows, on every workspace, out of the taskbar and the pager, rounded, and never taking the
// focus from the window in front when it opens, while its page still gets the keyboard. Every
// call is on the main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/geometry.hpp"
#include "support/result.hpp"

namespace platform {

// The window's kind, as bits (the values the program passes; a backend maps each to its own).
namespace panel_style {
inline constexpr std::uint64_t NON_ACTIVATING = 128;  // opening it leaves the focus where it is
}
namespace panel_behaviour {
inline constexpr std::uint64_t ALL_WORKSPACES = 1;   // shown on every workspace
inline constexpr std::uint64_t TRANSIENT = 8;        // out of the taskbar, the pager and window cycling
inline constexpr std::uint64_t OVER_FULL_SCREEN = 256;  // shown above a full-screen window
}  // namespace panel_behaviour

class PanelWindow {
 public:
  virtual ~PanelWindow() = default;

  virtual const std::string& label() const = 0;
  virtual void hide() = 0;
  virtual bool is_visible() = 0;
  // Shown in front of other windows without taking the focus; at alpha 0 it is drawn but
  // neither seen nor clickable.
  virtual void order_front_regardless() = 0;
  // Shown in front, its page taking the keyboard; losing it (a click elsewhere) is the window's
  // focus-lost event.
  virtual void show_and_make_key() = 0;
  // Above ordinary windows for any level above 0.
  virtual void set_level(std::int64_t level) = 0;
  // The opacity, 0 to 1, at once; `animate_alpha` moves it there over `duration` in steps.
  virtual void set_alpha(double alpha) = 0;
  virtual void animate_alpha(double alpha, std::chrono::milliseconds duration) = 0;
  virtual void set_shadow(bool on) = 0;
  virtual void set_style_mask(std::uint64_t mask) = 0;
  virtual void set_collection_behaviour(std::uint64_t behaviour) = 0;
  // A clear background under the page.
  virtual void set_transparent(bool on) = 0;
  virtual void set_corner_radius(double radius) = 0;
  // The frame in screen points; `redisplay` asks for a new frame of the page at once.
  virtual Rect frame() = 0;
  virtual void set_frame(const Rect& frame, bool redisplay) = 0;
};

class PanelConverter {
 public:
  virtual ~PanelConverter() = default;

  // Turns the window `label` into a panel and keeps it under that label, replacing one kept
  // before; the error when the window cannot be turned into one ("Failed to get NSWindow: "
  // and the shell's reason, as the program reports it). Main thread.
  virtual support::Result<std::shared_ptr<PanelWindow>> convert(const std::string& label) = 0;
  // The panel kept under `label`; null when there is none. Any thread.
  virtual std::shared_ptr<PanelWindow> find(const std::string& label) = 0;
};

}  // namespace platform
