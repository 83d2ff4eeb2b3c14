// A webview window found by its label, its events, and the operations a page may ask of its own
// window. Every Window operation may be called from any thread: the shell carries it out on the
// main thread (and waits for it when it answers something).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/geometry.hpp"
#include "support/result.hpp"

namespace platform {

class Shell;

struct Focused { bool focused; };
struct Destroyed {};
struct CloseRequested {};
struct Resized { double width, height; };
using WindowEvent = std::variant<Focused, Destroyed, CloseRequested, Resized>;

// The edge or corner a resize drag moves.
enum class Edge { North, South, East, West, NorthEast, NorthWest, SouthEast, SouthWest };

// What a page may do to its own window.
namespace act {
struct Close {};
struct Minimize {};
struct ToggleMaximize {};
struct StartDragging {};
struct StartResizeDragging { Edge edge; };
}  // namespace act
using WindowAction =
    std::variant<act::Close, act::Minimize, act::ToggleMaximize, act::StartDragging, act::StartResizeDragging>;

// What a page may ask about its own window.
struct WindowFacts {
  std::string title;
  bool maximized = false, fullscreen = false, minimized = false, focused = false, visible = false;
  bool decorated = true, resizable = true, closable = true, enabled = true, always_on_top = false;
  bool dark = false;  // the window's theme
  double scale = 1;   // device pixels per point
  Rect inner;         // the page's area, in screen points (geometry.hpp)
  Rect outer;         // the whole window
};

class Window {
 public:
  Window(std::shared_ptr<Shell> shell, std::string label);

  const std::string& label() const { return label_; }

  support::Status show() const;
  support::Status hide() const;
  support::Status unminimize() const;
  support::Status set_focus() const;
  support::Status close() const;
  bool is_visible() const;
  // Runs a script in the page; its value is not awaited.
  support::Status eval(const std::string& script) const;

 private:
  std::shared_ptr<Shell> shell_;
  std::string label_;
};

}  // namespace platform
