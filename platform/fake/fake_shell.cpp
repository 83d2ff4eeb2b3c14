/*
 * Stands in for the desktop toolkit in tests: the program's requests change in-memory windows and
 * are logged as text, while a test plays the toolkit's part through the host. Closures given to
 * post() wait in main_queue_ until drain(), and tasks given to spawn() wait in tasks_ until
 * run_tasks(), or start on their own threads when threaded_ is set. run() goes through ready,
 * driver and discard in that order. mu_ guards the queues, windows and log and is not recursive,
 * so host callbacks, closures and tasks run with it released.
 */
#include "fake_shell.hpp"

#include "app_core.hpp"
#include "backend.hpp"
#include "platform/desktop.hpp"
#include "support/json.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace platform {

namespace {

std::mutex next_mu;
std::function<void(fake::FakeShell&)> next_driver;

}  // namespace

support::Result<Backend> make_backend(Host& host) {
  auto shell = std::make_shared<fake::FakeShell>(host);
  {
    std::lock_guard lock(next_mu);
    // A driver left by drive_next() goes to one shell: the exchange empties the slot, so the next
    // backend gets none unless drive_next() is called again.
    if (next_driver) shell->set_driver(std::exchange(next_driver, nullptr));
  }
  auto* fake = shell.get();
  // The part pointers share the shell's reference count, so holding just the Screens or the Power
  // keeps the whole FakeShell alive. The status item and the panels need this, as they work
  // through a reference to the shell.
  return Backend{shell, std::shared_ptr<Screens>(shell, &fake->screens()), std::shared_ptr<Power>(shell, &fake->power()),
                 std::shared_ptr<Desktop>(shell, &fake->desktop()),
                 std::shared_ptr<StatusItem>(shell, &fake->status_item()),
                 std::shared_ptr<PanelConverter>(shell, &fake->panels())};
}

}  // namespace platform

namespace platform::fake {

// Takes the shell's mu_ through is_main_thread(), so a caller must not hold that mutex.
void require_main(const FakeShell& shell, const char* call) {
  if (shell.is_main_thread()) return;
  std::fprintf(stderr, "fake backend: %s called off the main thread\n", call);
  std::abort();
}

// The cast is unchecked: the app's shell must really be a FakeShell.
FakeShell& of(const App& app) { return static_cast<FakeShell&>(AppAccess::core(app).shell()); }

void drive_next(std::function<void(FakeShell&)> driver) {
  std::lock_guard lock(next_mu);
  next_driver = std::move(driver);
}

namespace {

// A host that is not an AppCore makes this reference cast throw std::bad_cast.
AppCore& core_of(Host& host) { return dynamic_cast<AppCore&>(host); }

}  // namespace

// The constructing thread counts as the main one until run() or adopt_main_thread() names another.
FakeShell::FakeShell(Host& host)
    : host_(host),
      desktop_(std::make_shared<FakeDesktop>(*this)),
      status_item_(std::make_shared<FakeStatusItem>(*this)),
      panels_(std::make_shared<FakePanels>(*this)),
      main_thread_(std::this_thread::get_id()) {}

// A thread still joinable when task_threads_ is destroyed would terminate the process, and a
// running task may still use this shell.
FakeShell::~FakeShell() { join_tasks(); }

App FakeShell::app() { return core_of(host_).app(); }

void FakeShell::record(std::string call) {
  std::lock_guard lock(mu_);
  calls_.push_back(std::move(call));
}

int FakeShell::run(std::function<void()> on_ready) {
  // The shell may have been built on another thread, and require_main() must accept the port calls
  // that on_ready makes from this one.
  adopt_main_thread();
  record("run");
  on_ready();
  drain();
  // Closures posted by on_ready have run by now, so the driver meets a started program. If the
  // shell was stopped on the way, the driver is skipped.
  if (driver_ && !stopped()) driver_(*this);
  drain();
  discard_pending();
  std::lock_guard lock(mu_);
  return exit_code_.value_or(0);
}

void FakeShell::stop(int code) {
  record("stop " + std::to_string(code));
  std::lock_guard lock(mu_);
  // The first code wins: stop(2) followed by stop(0) leaves run() answering 2. A run that was
  // never stopped answers 0.
  if (!exit_code_) exit_code_ = code;
  stopped_ = true;
  main_queue_.clear();  // dropped closures break their waiters
  cv_.notify_all();
}

bool FakeShell::is_main_thread() const {
  std::lock_guard lock(mu_);
  return std::this_thread::get_id() == main_thread_;
}

void FakeShell::adopt_main_thread() {
  std::lock_guard lock(mu_);
  main_thread_ = std::this_thread::get_id();
}

bool FakeShell::post(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  // Refusing here keeps the queue empty once stop() has cleared it; the false tells the caller
  // that its closure will not run.
  if (stopped_) return false;
  main_queue_.push_back(std::move(fn));
  cv_.notify_all();
  return true;
}

int FakeShell::drain() {
  int ran = 0;
  while (true) {
    std::function<void()> next;
    {
      std::lock_guard lock(mu_);
      if (main_queue_.empty()) return ran;
      // The closure is moved out and run with mu_ free, so it can call post() itself. What it
      // posts joins the same drain: one closure that posts another makes the answer 2.
      next = std::move(main_queue_.front());
      main_queue_.pop_front();
    }
    next();
    ++ran;
  }
}

bool FakeShell::drain_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    drain();
    if (done()) return true;
    std::unique_lock lock(mu_);
    // post() notifies cv_, so a closure from another thread ends the wait early. When the limit
    // passes with the queue still empty, one last drain and check decide the answer.
    if (!cv_.wait_until(lock, deadline, [&] { return !main_queue_.empty() || stopped_; })) {
      lock.unlock();
      drain();
      return done();
    }
  }
}

void FakeShell::spawn(std::function<void()> task) {
  // Thrown before the log line is written, so a refused spawn leaves no "spawn" in calls().
  if (spawn_fails_) throw std::system_error(EAGAIN, std::generic_category(), "no thread for the task");
  std::lock_guard lock(mu_);
  calls_.push_back("spawn");
  if (threaded_) {
    // Starts at once and is not counted by pending_tasks(); join_tasks() waits for it.
    task_threads_.emplace_back(std::move(task));
  } else {
    tasks_.push_back(std::move(task));
  }
}

// Works as drain() does: a task queued by a running task is run and counted in the same call.
int FakeShell::run_tasks() {
  int ran = 0;
  while (true) {
    std::function<void()> next;
    {
      std::lock_guard lock(mu_);
      if (tasks_.empty()) return ran;
      next = std::move(tasks_.front());
      tasks_.pop_front();
    }
    next();
    ++ran;
  }
}

void FakeShell::join_tasks() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    // Joined from a swapped-out list with mu_ free, since a task that calls post() would otherwise
    // wait for the lock while the join waits for the task.
    threads.swap(task_threads_);
  }
  for (auto& t : threads) t.join();
}

void FakeShell::discard_pending() {
  // The closures die with these locals, after the lock is released: a captured object whose
  // destructor reaches back into the shell would deadlock under mu_.
  std::deque<std::function<void()>> queue, tasks;
  {
    std::lock_guard lock(mu_);
    queue.swap(main_queue_);
    tasks.swap(tasks_);
  }
}

std::size_t FakeShell::pending_tasks() const {
  std::lock_guard lock(mu_);
  return tasks_.size();
}

void FakeShell::deliver(const std::string& label, const std::string& event, const std::string& json) {
  std::lock_guard lock(mu_);
  // Events go to delivered_ and not to calls_, so the call log does not show them.
  delivered_.push_back({label, event, json});
}

support::Status FakeShell::set_activation_policy(ActivationPolicy policy) {
  record(std::string("set_activation_policy ") + (policy == ActivationPolicy::Regular ? "regular" : "accessory"));
  std::lock_guard lock(mu_);
  policy_ = policy;
  return {};
}

support::Status FakeShell::create_window(const WindowConfig& config) {
  record("create_window " + config.label);
  {
    // A duplicate is turned away before the host makes a bridge for it. The lock is dropped before
    // that call so that the host may use the shell.
    std::lock_guard lock(mu_);
    if (windows_.count(config.label)) return support::error("a window labelled " + config.label + " already exists");
  }
  // As a real view does: the page's bridge (and its token) is made with the window.
  std::string token = host_.bridge_script(config.label, config.init_script).token;
  std::lock_guard lock(mu_);
  FakeWindow window{config};
  window.visible = config.visible;
  // A window created hidden is not focused even when its configuration asks for focus.
  window.focused = config.visible && config.focus;
  window.frame.width = config.width;
  window.frame.height = config.height;
  window.token = token;
  windows_[config.label] = window;
  return {};
}

bool FakeShell::has_window(const std::string& label) {
  std::lock_guard lock(mu_);
  return windows_.count(label) > 0;
}

std::vector<std::string> FakeShell::window_labels() {
  std::lock_guard lock(mu_);
  std::vector<std::string> labels;
  for (const auto& [label, w] : windows_) labels.push_back(label);
  return labels;
}

namespace {

support::Status missing(const std::string& label) { return support::error("no window labelled " + label); }

}  // namespace

support::Status FakeShell::show(const std::string& label) {
  // Logged before the lookup, so a request for an unknown label fails yet still appears in
  // calls(); the other window requests below do the same.
  record("show " + label);
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return missing(label);
  it->second.visible = true;
  return {};
}

support::Status FakeShell::hide(const std::string& label) {
  record("hide " + label);
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return missing(label);
  it->second.visible = false;
  it->second.focused = false;
  return {};
}

support::Status FakeShell::unminimize(const std::string& label) {
  record("unminimize " + label);
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return missing(label);
  it->second.minimized = false;
  return {};
}

support::Status FakeShell::set_focus(const std::string& label) {
  record("set_focus " + label);
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return missing(label);
  it->second.focused = true;
  return {};
}

support::Status FakeShell::close(const std::string& label) {
  record("close " + label);
  {
    std::lock_guard lock(mu_);
    // The window is gone before the host hears Destroyed in a later drain, so a handler that asks
    // has_window() gets false unless the label was created again. After stop() the post is refused
    // and the event is not sent.
    if (!windows_.erase(label)) return missing(label);
  }
  // The toolkit reports the destruction from the loop, as the real one does.
  post([this, label] { host_.window_event(label, Destroyed{}); });
  return {};
}

bool FakeShell::is_visible(const std::string& label) {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  return it != windows_.end() && it->second.visible;
}

support::Status FakeShell::eval(const std::string& label, const std::string& script) {
  record("eval " + label + " " + script);
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return missing(label);
  // Scripts are kept in order and not executed; a test reads them through window().
  it->second.scripts.push_back(script);
  return {};
}

support::Status FakeShell::act(const std::string& label, const WindowAction& action) {
  std::string name = std::visit(
      [](const auto& a) -> std::string {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, act::Close>) return "close";
        else if constexpr (std::is_same_v<A, act::Minimize>) return "minimize";
        else if constexpr (std::is_same_v<A, act::ToggleMaximize>) return "toggle_maximize";
        else if constexpr (std::is_same_v<A, act::StartDragging>) return "start_dragging";
        else return "start_resize_dragging " + std::to_string(int(a.edge));
      },
      action);
  record("act " + label + " " + name);
  // close() locks mu_ and writes its own line, so it must be called before the lock below. Closing
  // "main" this way logs both "act main close" and "close main".
  if (std::holds_alternative<act::Close>(action)) return close(label);
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return missing(label);
  // Dragging and resizing change no state; they just need the window to exist.
  if (std::holds_alternative<act::Minimize>(action)) it->second.minimized = true;
  if (std::holds_alternative<act::ToggleMaximize>(action)) it->second.maximized = !it->second.maximized;
  return {};
}

support::Result<WindowFacts> FakeShell::facts(const std::string& label) {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return support::error("no window labelled " + label);
  const FakeWindow& w = it->second;
  WindowFacts f;
  f.title = w.config.title.value_or("");
  f.maximized = w.maximized;
  f.fullscreen = w.fullscreen;
  f.minimized = w.minimized;
  f.focused = w.focused;
  f.visible = w.visible;
  f.decorated = w.config.decorations;
  f.resizable = w.config.resizable;
  f.dark = w.config.dark;
  // One frame serves as both rectangles, even for a decorated window, and maximizing does not
  // alter it.
  f.outer = w.frame;
  f.inner = w.frame;
  return f;
}

std::string FakeShell::token(const std::string& label) const {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  return it == windows_.end() ? "" : it->second.token;
}

std::vector<std::string> FakeShell::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

std::size_t FakeShell::brought_up(const std::vector<std::string>& calls, const std::string& label) {
  // Whole lines are compared, so a label that merely begins alike is not counted. The calls
  // "create_window main", "show main" and "set_focus main" give 2 for "main".
  return std::size_t(std::count_if(calls.begin(), calls.end(), [&](const std::string& call) {
    return call == "create_window " + label || call == "set_focus " + label;
  }));
}

std::vector<Delivered> FakeShell::delivered() const {
  std::lock_guard lock(mu_);
  return delivered_;
}

std::optional<FakeWindow> FakeShell::window(const std::string& label) const {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::optional<ActivationPolicy> FakeShell::policy() const {
  std::lock_guard lock(mu_);
  return policy_;
}

std::optional<int> FakeShell::exit_code() const {
  std::lock_guard lock(mu_);
  return exit_code_;
}

bool FakeShell::stopped() const {
  std::lock_guard lock(mu_);
  return stopped_;
}

void FakeShell::last_window_closed() { host_.last_window_closed(); }

void FakeShell::reopen() { core_of(host_).run_event(Reopen{}); }

void FakeShell::system_quit(bool leaving) { host_.quit_requested(leaving); }

void FakeShell::window_event(const std::string& label, const WindowEvent& event) { host_.window_event(label, event); }

bool FakeShell::follow(const std::string& label, const std::string& url, bool new_view) {
  record(std::string(new_view ? "new_view " : "navigate ") + label + " " + url);
  // The prefix ends in a slash, so a host name that merely begins the same way does not pass. A
  // new view is refused even for an app page.
  if (!new_view && url.starts_with("vemlo://localhost/")) return true;
  host_.outside_link(label, url);
  return false;
}

std::shared_future<Answer> FakeShell::page_message(const std::string& label, const std::string& message) {
  // The reply may come after this method returns, so the lambda shares ownership of the promise.
  // It takes one value: a second reply would throw.
  auto promise = std::make_shared<std::promise<Answer>>();
  std::shared_future<Answer> answer = promise->get_future().share();
  host_.page_message(label, message, Reply([promise](bool ok, std::string payload) {
                       promise->set_value(Answer{ok, std::move(payload)});
                     }));
  return answer;
}

std::shared_future<Answer> FakeShell::page_call(const std::string& label, const std::string& kind,
                                                const std::string& name, const nlohmann::json& args) {
  // The token is looked up at this moment; without such a window it is empty, and the message
  // still goes to the host.
  nlohmann::json message{{"kind", kind}, {"name", name}, {"args", args}, {"token", token(label)}};
  return page_message(label, message.dump());
}

void FakeShell::second_launch(std::vector<std::string> args, std::string cwd) {
  auto callback = core_of(host_).hooks().second_instance;
  if (!callback) return;
  App app = this->app();
  // The join means the callback has finished when this returns. On the main thread it also holds
  // up the queue, so a callback that waits for a posted closure would never return.
  std::thread([callback, app, args = std::move(args), cwd = std::move(cwd)]() mutable {
    callback(app, std::move(args), std::move(cwd));
  }).join();
}

}  // namespace platform::fake
