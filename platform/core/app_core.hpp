// What every backend shares behind the App handle: the registered hooks, the configuration, the
// typed state, the pages' event listeners, the run events and the routing of page calls. The
// backends see it only as a Host.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "backend.hpp"
#include "host.hpp"
#include "platform/app.hpp"
#include "platform/builder.hpp"

namespace platform {

struct Hooks {
  SecondInstance second_instance;
  CommandHandler command;
  WindowEventHandler window_event;
  SetupHook setup;
  bool autostart = false;
  std::vector<std::string> autostart_args;  // the start-at-login service's extra arguments
  bool panel_converter = false;
};

class AppCore : public Host, public std::enable_shared_from_this<AppCore> {
 public:
  AppCore(AppConfig config, Environment environment, std::vector<std::string> args, Hooks hooks);

  App app() { return App(shared_from_this()); }
  Shell& shell() { return *backend_.shell; }
  std::shared_ptr<Shell> shell_ptr() { return backend_.shell; }
  const Backend& backend() const { return backend_; }
  void attach(Backend backend) { backend_ = std::move(backend); }
  // Keeps a service alive for the life of the app.
  void keep(std::shared_ptr<void> service) { kept_.push_back(std::move(service)); }
  void set_autostart(std::unique_ptr<Autostart> service) { autostart_ = std::move(service); }
  Autostart* autostart() const { return autostart_.get(); }
  // Runs at a normal exit, after the exit event, before the loop stops.
  void at_exit(std::function<void()> fn) { at_exit_.push_back(std::move(fn)); }

  const std::vector<std::string>& args() const { return args_; }
  const Hooks& hooks() const { return hooks_; }
  // Main thread only.
  std::optional<Menu>& app_menu() { return app_menu_; }

  // Typed state.
  bool manage(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<void> state(std::type_index type) const;

  void set_run_handler(std::function<void(const App&, const RunEvent&)> handler);
  void run_event(const RunEvent& event);
  // Fires ExitRequested; when nobody refused it, fires Exit and stops the loop with the code.
  void request_exit(std::optional<int> code);
  // The system asks the program to end: no refusal.
  void terminate();
  bool intercept_quit(std::function<bool(bool)> handler);

  // --- Host ---
  const AppConfig& config() const override { return config_; }
  const Environment& environment() const override { return environment_; }
  bool ready() override;
  void last_window_closed() override { request_exit(std::nullopt); }
  void quit_requested(bool leaving) override;
  void window_event(const std::string& label, const WindowEvent& event) override;
  void outside_link(const std::string& label, const std::string& url) override;
  void page_message(const std::string& label, std::string_view message, Reply reply) override;
  void page_gone(const std::string& label) override;
  BridgeScript bridge_script(const std::string& label, const std::optional<std::string>& extra) override;

  // --- any thread ---
  // The handlers of a window built in code, until it is destroyed.
  void watch(const WindowConfig& config);
  void emit(std::string event, std::string json);
  void emit_to(std::string label, std::string event, std::string json);

 private:
  void deliver(const std::string& label, const std::string& event, const std::string& json);
  void shell_operation(const std::string& label, const std::string& op, const nlohmann::json& args,
                       const Reply& reply);
  void finish(int code);

  AppConfig config_;
  Environment environment_;
  std::vector<std::string> args_;
  Hooks hooks_;
  Backend backend_;
  std::function<void(const App&, const RunEvent&)> on_run_event_;
  bool exiting_ = false;
  std::vector<std::shared_ptr<void>> kept_;
  std::unique_ptr<Autostart> autostart_;
  std::vector<std::function<void()>> at_exit_;
  std::optional<Menu> app_menu_;
  std::mutex quit_mu_;
  std::function<bool(bool)> quit_handler_;

  mutable std::shared_mutex registry_mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> registry_;

  // Main thread only: label -> listener id -> event name.
  std::map<std::string, std::map<std::uint64_t, std::string>> listeners_;
  // label -> the bridge token of its page.
  mutable std::mutex tokens_mu_;
  std::map<std::string, std::string> tokens_;
  // label -> the handlers of a window built in code.
  struct Watched {
    std::function<void(const std::string&)> on_outside;
    std::function<void(const WindowEvent&)> on_event;
  };
  std::mutex watched_mu_;
  std::map<std::string, Watched> watched_;
};

// The way from a handle back to the app behind it, for the platform's own code (the fake
// backend's tests reach their fakes through it).
struct AppAccess {
  static AppCore& core(const App& app) { return *app.core_; }
};

// The bridge script for the window `label` with its token, `extra` appended.
std::string bridge_script_text(const std::string& label, const std::string& token,
                               const std::optional<std::string>& extra);

}  // namespace platform
