// A configured window turned into the floating panel under the status item: above other
// windows, on every workspace, out of the taskbar and the pager, rounded, and never taking the
// focus from the window in front when it opens, while its page still gets the keyboard. Every
// call is on the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/geometry.hpp"
#include "support/result.hpp"

namespace platform {

class PanelWindow {
 public:
  virtual ~PanelWindow() = default;

  virtual const std::string& label() const = 0;
  virtual void hide() = 0;
  virtual bool is_visible() = 0;
  // Shown in front of other windows without taking the focus.
  virtual void order_front_regardless() = 0;
  // Shown in front, its page taking the keyboard.
  virtual void show_and_make_key() = 0;
  virtual void set_level(std::int64_t level) = 0;
  virtual void set_alpha(double alpha) = 0;
  virtual void set_shadow(bool on) = 0;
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
  // before; the error when the window cannot be turned into one.
  virtual support::Result<std::shared_ptr<PanelWindow>> convert(const std::string& label) = 0;
  // The panel kept under `label`; null when there is none.
  virtual std::shared_ptr<PanelWindow> find(const std::string& label) = 0;
};

}  // namespace platform
