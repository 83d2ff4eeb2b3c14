// A webview window found by its label. Every operation may be called from any thread: the
// shell carries it out on the main thread (and waits for it when it answers something).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "support/result.hpp"

namespace platform {

class Shell;

// Screen points, y up from the bottom of the primary screen.
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

struct Focused { bool focused; };
struct Destroyed {};
struct CloseRequested {};
struct Resized { double width, height; };
using WindowEvent = std::variant<Focused, Destroyed, CloseRequested, Resized>;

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
