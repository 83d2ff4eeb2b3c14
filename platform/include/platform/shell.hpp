// The event loop, the tasks and the webview windows: the port every backend implements (gtk: the
// real one; fake: in memory, for tests). The program reaches it only through App and Window; the
// other services have ports of their own (screens, power, desktop, status_item, panel_window).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/config.hpp"
#include "platform/window.hpp"
#include "support/result.hpp"

namespace platform {

enum class ActivationPolicy { Regular, Accessory };

class Shell {
 public:
  virtual ~Shell() = default;

  // The event loop. `on_ready` runs on the main thread once the loop is ready; run returns the
  // exit code when the loop has ended.
  virtual int run(std::function<void()> on_ready) = 0;
  // Ends the loop after the current closure (the exit events have been handled by then).
  virtual void stop(int code) = 0;
  virtual bool is_main_thread() const = 0;
  // Queues a closure for the main thread; false once the loop has ended.
  virtual bool post(std::function<void()> fn) = 0;
  // Starts a task on the task runtime. Throws std::system_error when no thread can be made.
  virtual void spawn(std::function<void()> task) = 0;

  // Delivers an event to the page in the window `label` (main thread).
  virtual void deliver(const std::string& label, const std::string& event, const std::string& json) = 0;

  // No Dock on Linux: the backends keep the policy as a model the program can read back.
  virtual support::Status set_activation_policy(ActivationPolicy policy) = 0;

  // Windows; any thread (the shell does the work on the main thread).
  virtual support::Status create_window(const WindowConfig& config) = 0;
  virtual bool has_window(const std::string& label) = 0;
  virtual std::vector<std::string> window_labels() = 0;
  virtual support::Status show(const std::string& label) = 0;
  virtual support::Status hide(const std::string& label) = 0;
  virtual support::Status unminimize(const std::string& label) = 0;
  virtual support::Status set_focus(const std::string& label) = 0;
  virtual support::Status close(const std::string& label) = 0;
  virtual bool is_visible(const std::string& label) = 0;
  virtual support::Status eval(const std::string& label, const std::string& script) = 0;

  // A page's operations on its own window (main thread); the error when the window is gone or
  // the toolkit cannot do it (no pointer to drag with, say).
  virtual support::Status act(const std::string& label, const WindowAction& action) = 0;
  virtual support::Result<WindowFacts> facts(const std::string& label) = 0;
};

}  // namespace platform
