// The application handle: cheap to copy, valid for the life of the process, usable from any
// thread. State holders are registered once and found by type; each platform service is reached
// through its port.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/autostart.hpp"
#include "platform/config.hpp"
#include "platform/desktop.hpp"
#include "platform/environment.hpp"
#include "platform/invocation.hpp"
#include "platform/menu.hpp"
#include "platform/panel_window.hpp"
#include "platform/power.hpp"
#include "platform/run_event.hpp"
#include "platform/screens.hpp"
#include "platform/shell.hpp"
#include "platform/status_item.hpp"
#include "platform/window.hpp"
#include "support/result.hpp"

namespace platform {

class AppCore;
class WeakApp;

class App {
 public:
  // A handle that does not keep the app alive, for callbacks that the app's own services hold.
  WeakApp weak() const;

  // Typed state: `manage` registers once (false when the type is already registered).
  template <class T>
  bool manage(std::shared_ptr<T> value) const {
    return manage_erased(typeid(T), std::static_pointer_cast<void>(std::move(value)));
  }
  template <class T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(state_erased(typeid(T)));
  }

  // Emits an event to every page that listens to it, in call order (any thread).
  void emit(std::string_view event, const nlohmann::json& payload) const;
  void emit_json(std::string_view event, std::string json_text) const;

  std::optional<Window> window(std::string_view label) const;
  // Builds a webview window (any thread); the config's handlers stay attached to it until it is destroyed.
  support::Status create_window(const WindowConfig& config) const;

  bool is_main_thread() const;
  // Queues `fn` for the main thread; false once the loop has ended.
  bool post(std::function<void()> fn) const;
  // Runs `fn` on the main thread and waits for it (inline when already there); false when the
  // loop has ended before it ran.
  bool run_on_main(const std::function<void()>& fn) const;
  // Starts a task on the task runtime. An exception out of the task ends that task only (it is
  // printed). Throws std::system_error when no thread can be made for it.
  void spawn(std::function<void()> task) const;

  // Intercepts the system's quit requests (SIGTERM, SIGINT; SIGHUP as the session ending):
  // `handler(leaving)` answers true to end the program now, false to cancel the request. Without
  // a handler the program ends now. false when a handler is already installed (it stays).
  bool intercept_quit(std::function<bool(bool leaving)> handler) const;

  // The program's own exit: the exit request carries `code`, then the exit event, then the end.
  void exit(int code) const;
  support::Status set_activation_policy(ActivationPolicy policy) const;

  // The platform's services.
  Screens& screens() const;
  Power& power() const;
  Desktop& desktop() const;
  const Environment& environment() const;
  // The status item (main thread).
  StatusItem& status_item() const;
  // The panel converter; null unless the builder registered one.
  PanelConverter* panels() const;
  // The start-at-login service; null unless the builder registered one.
  Autostart* autostart() const;

  // The application menu; read and changed on the main thread (the caller waits).
  std::optional<Menu> app_menu() const;
  support::Status set_app_menu(Menu menu) const;

  // The command line, program path first, bytes as given.
  const std::vector<std::string>& args() const;
  const AppConfig& config() const;

  int run(std::function<void(const App&, const RunEvent&)> on_run_event) const;

 private:
  friend class AppCore;
  friend class WeakApp;
  friend struct AppAccess;
  explicit App(std::shared_ptr<AppCore> core);

  bool manage_erased(std::type_index type, std::shared_ptr<void> value) const;
  std::shared_ptr<void> state_erased(std::type_index type) const;

  std::shared_ptr<AppCore> core_;
};

class WeakApp {
 public:
  // The app, while it lives.
  std::optional<App> lock() const;

 private:
  friend class App;
  std::weak_ptr<AppCore> core_;
};

}  // namespace platform
