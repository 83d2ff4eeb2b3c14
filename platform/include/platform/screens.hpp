// The screens and the pointer, in the program's y-up points (geometry.hpp).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.hpp"

namespace platform {

struct Screen {
  std::string name;  // the monitor's model, or "" when it has none
  Rect frame;        // the whole screen
  Rect visible;      // its work area: the frame without panels and docks
  double scale = 1;  // device pixels per point
  bool builtin = false;  // the computer's own panel (a laptop's), not a display plugged into it
  bool operator==(const Screen&) const = default;
};

class Screens {
 public:
  virtual ~Screens() = default;

  // Every screen, in the system's order. Main thread.
  virtual std::vector<Screen> all() = 0;
  // The primary screen; nullopt when there is none. Main thread.
  virtual std::optional<Screen> main() = 0;
  // Where the pointer is; nullopt without a pointer. Main thread.
  virtual std::optional<Point> pointer() = 0;

  // The screens as the main thread last saw them, for threads that may not ask the display
  // server; nullopt when they cannot be read. Any thread.
  virtual std::optional<std::vector<Screen>> online() = 0;
  // Calls `changed` on the main thread once for each screen added or removed. false without a
  // display to watch. Main thread, once.
  virtual bool watch(std::function<void()> changed) = 0;
};

// The first screen, in list order, whose frame holds `point`, the left and bottom edges included
// and the right and top edges not.
std::optional<Screen> holding(const std::vector<Screen>& screens, Point point);

}  // namespace platform
