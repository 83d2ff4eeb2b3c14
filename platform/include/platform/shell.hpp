// The port every backend implements (gtk: the real one; fake: in memory, for tests). The
// program reaches it only through App and Window; core/ holds what both backends share.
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
  // Starts a task on the task runtime.
  virtual void spawn(std::function<void()> task) = 0;

  // Delivers an event to the page in the window `label` (main thread).
  virtual void deliver(const std::string& label, const std::string& event, const std::string& json) = 0;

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

  // The clipboard: cleared, then the text written; false when the system refused it.
  virtual bool clipboard_write(const std::string& text) = 0;
  // Shows a folder in the file manager (never opens or runs anything); false when refused.
  virtual bool reveal_folder(const std::string& path) = 0;

  // The page's own window operations (the bridge's "window:*" family); answers JSON text, or an
  // error sentence. Unknown operations answer an error.
  virtual support::Result<std::string> window_operation(const std::string& label, const std::string& op,
                                                        const std::string& args_json) = 0;
};

// Made by the backend linked into the program (gtk or fake); fails when the toolkit cannot start
// (no display, for instance).
class AppCore;
support::Result<std::shared_ptr<Shell>> make_shell(AppCore& core);

}  // namespace platform
