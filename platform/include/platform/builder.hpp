// Assembles the application: the services and hooks are registered in order, then `build`
// makes the app from them and the configuration.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/app.hpp"
#include "platform/config.hpp"
#include "platform/environment.hpp"
#include "platform/invocation.hpp"
#include "platform/window.hpp"
#include "support/result.hpp"

namespace platform {

using SecondInstance = std::function<void(const App&, std::vector<std::string> args, std::string cwd)>;
using CommandHandler = std::function<bool(const App&, Invocation&)>;  // false: not one of ours
using WindowEventHandler = std::function<void(const App&, const Window&, const WindowEvent&)>;
using SetupHook = std::function<support::Status(const App&)>;

enum class AutostartMode { LaunchAgent };

class Builder {
 public:
  // `environment` is the program's: the process's own, or a table in tests.
  Builder(int argc, char** argv, Environment environment = Environment::process());

  // The single-instance guard, keyed on `socket_path` (when empty: the identifier's socket in
  // $XDG_RUNTIME_DIR, or in /tmp without one).
  Builder& single_instance(SecondInstance callback, std::string socket_path = "");
  // Start at login, reached through App::autostart: the running program (its path with links
  // resolved) started with `args`. On Linux the launch agent is the desktop's autostart entry.
  Builder& autostart(AutostartMode mode, std::vector<std::string> args);
  Builder& panel_converter();
  Builder& on_command(CommandHandler handler);
  Builder& on_window_event(WindowEventHandler handler);
  Builder& setup(SetupHook hook);

  // Runs the registered services in order (a second launch hands over here and the process
  // ends with status 0) and makes the app.
  support::Result<App> build(AppConfig config);

  // What was registered, in order (for tests of the assembly).
  const std::vector<std::string>& registered() const { return registered_; }

 private:
  friend class AppCore;
  std::vector<std::string> args_;
  Environment environment_;
  std::vector<std::string> registered_;
  SecondInstance second_instance_;
  std::string socket_path_;
  bool guard_ = false;
  bool autostart_ = false;
  AutostartMode autostart_mode_ = AutostartMode::LaunchAgent;
  std::vector<std::string> autostart_args_;
  bool panel_converter_ = false;
  CommandHandler command_;
  WindowEventHandler window_event_;
  SetupHook setup_;
};

}  // namespace platform
