// What both backends share behind the App handle: the registered hooks, the configuration, the
// typed state, the pages' event listeners, the run events and the routing of page calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "platform/app.hpp"
#include "platform/builder.hpp"

namespace platform {

struct Hooks {
  SecondInstance second_instance;
  CommandHandler command;
  WindowEventHandler window_event;
  SetupHook setup;
  std::vector<std::string> autostart_args;  // the start-at-login service's extra arguments
  bool panel_converter = false;
};

class AppCore : public std::enable_shared_from_this<AppCore> {
 public:
  AppCore(AppConfig config, std::vector<std::string> args, Hooks hooks);

  App app() { return App(shared_from_this()); }
  Shell& shell() { return *shell_; }
  std::shared_ptr<Shell> shell_ptr() { return shell_; }
  void attach(std::shared_ptr<Shell> shell) { shell_ = std::move(shell); }
  // Keeps a service alive for the life of the app.
  void keep(std::shared_ptr<void> service) { kept_.push_back(std::move(service)); }

  const AppConfig& config() const { return config_; }
  const std::vector<std::string>& args() const { return args_; }
  const Hooks& hooks() const { return hooks_; }
  // Main thread only.
  std::optional<Menu>& app_menu() { return app_menu_; }

  // Typed state.
  bool manage(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<void> state(std::type_index type) const;

  // --- called by the backends, on the main thread ---

  // The loop is ready: the configured windows are made, the setup hook runs, then Ready.
  // false when set-up failed (the backend then ends the loop with a failure status).
  bool ready();
  void set_run_handler(std::function<void(const App&, const RunEvent&)> handler);
  void run_event(const RunEvent& event);
  // Fires ExitRequested; when nobody refused it, fires Exit and stops the loop with the code.
  void request_exit(std::optional<int> code);
  // The system asks the program to end (a signal, the session ending): no refusal.
  void terminate();
  // The system's quit request, through the interception when one is installed.
  void quit_requested(bool leaving);
  bool intercept_quit(std::function<bool(bool)> handler);
  void window_event(const std::string& label, const WindowEvent& event);
  // One call of the page in the window `label`: `message` is the JSON object the page posted.
  void page_message(const std::string& label, std::string_view message, Reply reply);
  // The page in `label` (re)loaded or went away: its listeners are gone with it.
  void page_gone(const std::string& label);
  // The script run before the page's own scripts in the window `label`.
  std::string bridge_script(const std::string& label, const std::optional<std::string>& extra) const;

  // --- any thread ---
  void emit(std::string event, std::string json);
  void emit_to(std::string label, std::string event, std::string json);

 private:
  void deliver(const std::string& label, const std::string& event, const std::string& json);
  void shell_operation(const std::string& label, const std::string& op, const nlohmann::json& args,
                       const Reply& reply);

  AppConfig config_;
  std::vector<std::string> args_;
  Hooks hooks_;
  std::shared_ptr<Shell> shell_;
  std::function<void(const App&, const RunEvent&)> on_run_event_;
  bool exiting_ = false;
  std::vector<std::shared_ptr<void>> kept_;
  std::optional<Menu> app_menu_;
  std::mutex quit_mu_;
  std::function<bool(bool)> quit_handler_;

  mutable std::shared_mutex registry_mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> registry_;

  // Main thread only: label -> listener id -> event name.
  std::map<std::string, std::map<std::uint64_t, std::string>> listeners_;
  std::uint64_t next_listener_ = 1;
};

// The script that hands one event to the page's global (`json` is the payload as JSON text).
std::string delivery_script(const std::string& event, const std::string& json);

}  // namespace platform
