/*
 * Carries the app from start to exit and passes events between threads, windows and pages.
 * App::run gives the shell a start callback that creates the windows, runs the setup hook and
 * fires Ready; accepted exit requests and quits both end in finish, which fires Exit, runs the
 * at-exit functions and stops the loop. App is a thin handle that shares ownership of one AppCore,
 * while WeakApp refers to it without keeping it alive. Emitted events are posted to the main
 * thread, where the listener table is read without a lock; the registry, the quit handler and the
 * window handlers each have their own mutex.
 */
#include "platform/app.hpp"

#include <cstdio>
#include <future>

#include "app_core.hpp"
#include "support/json.hpp"

namespace platform {

// The menu reads the name from config_, not from the parameter, which has been moved from by then.
// This relies on config_ being declared before app_menu_ in the class.
AppCore::AppCore(AppConfig config, Environment environment, std::vector<std::string> args, Hooks hooks)
    : config_(std::move(config)),
      environment_(std::move(environment)),
      args_(std::move(args)),
      hooks_(std::move(hooks)),
      app_menu_(default_app_menu(config_.product_name)) {}

// The product name goes into the labels: "Foo" gives "About Foo", "Hide Foo" and "Quit Foo".
Menu default_app_menu(const std::string& product_name) {
  using Kind = MenuItem::Kind;
  MenuItem about{Kind::Predefined, "About " + product_name, {}, AboutMetadata{}};
  MenuItem separator{Kind::Separator};
  MenuItem app{Kind::Submenu, product_name,
               {about, separator, MenuItem{Kind::Predefined, "Hide " + product_name},
                MenuItem{Kind::Predefined, "Hide Others"}, MenuItem{Kind::Predefined, "Show All"}, separator,
                MenuItem{Kind::Predefined, "Quit " + product_name}}};
  MenuItem window{Kind::Submenu, "Window",
                  {MenuItem{Kind::Predefined, "Minimize"}, MenuItem{Kind::Predefined, "Zoom"}}};
  return {app, window};
}

// The first value of a type stays: emplace doesn't replace, so a second call for the same type
// returns false and pointers already handed out keep matching the registry.
bool AppCore::manage(std::type_index type, std::shared_ptr<void> value) {
  std::unique_lock lock(registry_mu_);
  return registry_.emplace(type, std::move(value)).second;
}

// The result shares ownership, so the caller can use it after the lock is released. Null means
// that nothing was registered for the type.
std::shared_ptr<void> AppCore::state(std::type_index type) const {
  std::shared_lock lock(registry_mu_);
  auto it = registry_.find(type);
  return it == registry_.end() ? nullptr : it->second;
}

void AppCore::set_run_handler(std::function<void(const App&, const RunEvent&)> handler) {
  on_run_event_ = std::move(handler);
}

void AppCore::run_event(const RunEvent& event) {
  if (on_run_event_) on_run_event_(app(), event);
}

// The order matters to the hooks: configured windows exist before setup runs, and Ready fires only
// once both have succeeded. The first failure ends the start, and the false result makes App::run
// stop the loop.
bool AppCore::ready() {
  for (const auto& window : config_.windows) {
    if (!window.create) continue;
    if (auto made = shell().create_window(window); !made) {
      std::fprintf(stderr, "Failed to setup app: couldn't create the %s window: %s\n", window.label.c_str(),
                   made.error().c_str());
      return false;
    }
  }
  if (hooks_.setup) {
    if (auto done = hooks_.setup(app()); !done) {
      std::fprintf(stderr, "Failed to setup app: %s\n", done.error().c_str());
      return false;
    }
  }
  run_event(Ready{});
  return true;
}

// The handler sees a copy of the request, so a refusal comes back through what `prevented` points
// to. A request without a code, as when the last window closes, ends with 0.
void AppCore::request_exit(std::optional<int> code) {
  if (exiting_) return;
  ExitRequested request{code};
  run_event(request);
  if (*request.prevented) return;
  finish(code.value_or(0));
}

void AppCore::terminate() {
  if (exiting_) return;
  finish(0);
}

// The flag is set before anything is called, so an exit asked for by the Exit handler or an
// at-exit function returns at once instead of entering here again.
void AppCore::finish(int code) {
  exiting_ = true;
  run_event(Exit{});
  for (auto& fn : at_exit_) fn();
  shell().stop(code);
}

bool AppCore::intercept_quit(std::function<bool(bool)> handler) {
  std::lock_guard lock(quit_mu_);
  if (quit_handler_) return false;
  quit_handler_ = std::move(handler);
  return true;
}

// The handler is copied under the lock and called outside it, so it may call intercept_quit
// without deadlock. A false answer keeps the app running; true, or no handler, terminates without
// firing ExitRequested.
void AppCore::quit_requested(bool leaving) {
  std::function<bool(bool)> handler;
  {
    std::lock_guard lock(quit_mu_);
    handler = quit_handler_;
  }
  if (!handler || handler(leaving)) terminate();
}

// The page hears of focus and size first, then the app-wide hook, then the window's own handler.
// Destroyed sends the page nothing and drops its listeners instead.
void AppCore::window_event(const std::string& label, const WindowEvent& event) {
  if (auto* focus = std::get_if<Focused>(&event)) {
    deliver(label, "window://focus", std::string("{\"focused\":") + (focus->focused ? "true" : "false") + "}");
  } else if (auto* size = std::get_if<Resized>(&event)) {
    support::json::Ordered payload{{"width", size->width}, {"height", size->height}};
    deliver(label, "window://resized", support::json::write(payload));
  } else if (std::holds_alternative<Destroyed>(event)) {
    page_gone(label);
  }
  if (hooks_.window_event) hooks_.window_event(app(), Window(shell_ptr(), label), event);
  std::function<void(const WindowEvent&)> handler;
  {
    std::lock_guard lock(watched_mu_);
    auto it = watched_.find(label);
    if (it == watched_.end()) return;
    handler = it->second.on_event;
    // The handler was copied just above, so it still receives this last event after its entry is
    // gone.
    if (std::holds_alternative<Destroyed>(event)) watched_.erase(it);
  }
  if (handler) handler(event);
}

void AppCore::outside_link(const std::string& label, const std::string& url) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(watched_mu_);
    if (auto it = watched_.find(label); it != watched_.end()) handler = it->second.on_outside;
  }
  if (handler) handler(url);
}

void AppCore::watch(const WindowConfig& config) {
  if (!config.on_outside && !config.on_event) return;
  std::lock_guard lock(watched_mu_);
  watched_[config.label] = Watched{config.on_outside, config.on_event};
}

void AppCore::page_gone(const std::string& label) { listeners_.erase(label); }

// Main thread only, since listeners_ has no lock. The page gets one message even if several of its
// listeners have this event name; with none, the event is dropped.
void AppCore::deliver(const std::string& label, const std::string& event, const std::string& json) {
  auto page = listeners_.find(label);
  if (page == listeners_.end()) return;
  for (const auto& [id, name] : page->second) {
    if (name == event) {
      shell().deliver(label, event, json);
      return;
    }
  }
}

void AppCore::emit(std::string event, std::string json) {
  // The closure owns a reference to the core, so the core is still there when the main thread gets
  // to it.
  auto self = shared_from_this();
  // Posting keeps the order of emits from one thread; delivery reads the listeners on the main thread.
  shell().post([self, event = std::move(event), json = std::move(json)] {
    // The labels are copied so that no iterator into listeners_ is held while shell code runs. A
    // page that goes away during the loop is skipped by deliver.
    std::vector<std::string> labels;
    for (const auto& [label, ids] : self->listeners_) labels.push_back(label);
    for (const auto& label : labels) self->deliver(label, event, json);
  });
}

void AppCore::emit_to(std::string label, std::string event, std::string json) {
  auto self = shared_from_this();
  shell().post([self, label = std::move(label), event = std::move(event), json = std::move(json)] {
    self->deliver(label, event, json);
  });
}

// --- App ---

App::App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

WeakApp App::weak() const {
  WeakApp weak;
  weak.core_ = core_;
  return weak;
}

// The returned App keeps the core alive for as long as it exists, so hold it briefly where
// shutdown matters.
std::optional<App> WeakApp::lock() const {
  auto core = core_.lock();
  if (!core) return std::nullopt;
  return App(std::move(core));
}

bool App::manage_erased(std::type_index type, std::shared_ptr<void> value) const {
  return core_->manage(type, std::move(value));
}

std::shared_ptr<void> App::state_erased(std::type_index type) const { return core_->state(type); }

// The payload is turned into text on the calling thread, so it needn't outlive the call.
void App::emit(std::string_view event, const nlohmann::json& payload) const {
  core_->emit(std::string(event), support::json::write(payload));
}

void App::emit_json(std::string_view event, std::string json_text) const {
  core_->emit(std::string(event), std::move(json_text));
}

// The check holds only for this moment: the handle stores the shell and the name, and doesn't keep
// the window open.
std::optional<Window> App::window(std::string_view label) const {
  std::string name(label);
  if (!core_->shell().has_window(name)) return std::nullopt;
  return Window(core_->shell_ptr(), name);
}

// Handlers are registered only after the window was made, so a failed creation leaves none behind
// under its label.
support::Status App::create_window(const WindowConfig& config) const {
  auto made = core_->shell().create_window(config);
  if (made) core_->watch(config);
  return made;
}

bool App::is_main_thread() const { return core_->shell().is_main_thread(); }

bool App::post(std::function<void()> fn) const { return core_->shell().post(std::move(fn)); }

// Waits for the function to finish, so it may refer to the caller's locals. On the main thread it
// runs directly, because waiting there for a posted closure would block the loop that has to run
// it.
bool App::run_on_main(const std::function<void()>& fn) const {
  if (is_main_thread()) {
    fn();
    return true;
  }
  // A promise can't be copied but a std::function must be copyable, so the closure holds it
  // through a shared pointer.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  bool queued = post([fn, done] {
    fn();
    done->set_value();
  });
  if (!queued) return false;
  // A closure dropped by an ending loop breaks the promise: that also ends the wait.
  try {
    finished.get();
  } catch (const std::future_error&) {
    return false;
  }
  return true;
}

void App::spawn(std::function<void()> task) const {
  // A failure inside a task (a record lock left broken) ends that task only.
  core_->shell().spawn([task = std::move(task)] {
    try {
      task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[task] %s\n", e.what());
    } catch (...) {
      std::fputs("[task] ended by an unknown exception\n", stderr);
    }
  });
}

bool App::intercept_quit(std::function<bool(bool leaving)> handler) const {
  return core_->intercept_quit(std::move(handler));
}

// Returns before anything has happened: the request runs later on the main thread, where exiting_
// is used without a lock, and the run handler can still refuse it.
void App::exit(int code) const {
  auto core = core_;
  core_->shell().post([core, code] { core->request_exit(code); });
}

support::Status App::set_activation_policy(ActivationPolicy policy) const {
  return core_->shell().set_activation_policy(policy);
}

Screens& App::screens() const { return *core_->backend().screens; }
Power& App::power() const { return *core_->backend().power; }
Desktop& App::desktop() const { return *core_->backend().desktop; }
const Environment& App::environment() const { return core_->environment(); }
StatusItem& App::status_item() const { return *core_->backend().status_item; }
// Null unless the hooks asked for the converter, even when the backend has one.
PanelConverter* App::panels() const { return core_->hooks().panel_converter ? core_->backend().panels.get() : nullptr; }
Autostart* App::autostart() const { return core_->autostart(); }

// Empty both when there is no menu and when the loop no longer accepts the closure.
std::optional<Menu> App::app_menu() const {
  std::optional<Menu> menu;
  run_on_main([&] { menu = core_->app_menu(); });
  return menu;
}

support::Status App::set_app_menu(Menu menu) const {
  if (!run_on_main([&] { core_->app_menu() = std::move(menu); })) return support::error("the event loop has ended");
  return {};
}

const std::vector<std::string>& App::args() const { return core_->args(); }

const AppConfig& App::config() const { return core_->config(); }

// The handler is set before the loop starts so that it sees Ready. A failed start stops the loop
// with 1 without going through finish, so neither the Exit event nor the at-exit functions run.
int App::run(std::function<void(const App&, const RunEvent&)> on_run_event) const {
  core_->set_run_handler(std::move(on_run_event));
  auto core = core_;
  return core_->shell().run([core] {
    if (!core->ready()) core->shell().stop(1);
  });
}

}  // namespace platform
