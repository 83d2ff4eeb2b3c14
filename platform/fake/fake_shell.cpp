#include "fake_shell.hpp"

#include "app_core.hpp"
#include "support/json.hpp"

namespace platform {

namespace {

std::mutex next_mu;
std::function<void(fake::FakeShell&)> next_driver;

}  // namespace

support::Result<std::shared_ptr<Shell>> make_shell(AppCore& core) {
  auto shell = std::make_shared<fake::FakeShell>(core);
  std::lock_guard lock(next_mu);
  if (next_driver) shell->set_driver(std::exchange(next_driver, nullptr));
  return std::shared_ptr<Shell>(shell);
}

}  // namespace platform

namespace platform::fake {

FakeShell& of(const App& app) { return static_cast<FakeShell&>(app.core().shell()); }

void drive_next(std::function<void(FakeShell&)> driver) {
  std::lock_guard lock(next_mu);
  next_driver = std::move(driver);
}

FakeShell::FakeShell(AppCore& core) : core_(core), main_thread_(std::this_thread::get_id()) {}

FakeShell::~FakeShell() { join_tasks(); }

App FakeShell::app() { return core_.app(); }

void FakeShell::record(std::string call) {
  std::lock_guard lock(mu_);
  calls_.push_back(std::move(call));
}

int FakeShell::run(std::function<void()> on_ready) {
  adopt_main_thread();
  record("run");
  on_ready();
  drain();
  if (driver_ && !stopped()) driver_(*this);
  drain();
  discard_pending();
  std::lock_guard lock(mu_);
  return exit_code_.value_or(0);
}

void FakeShell::stop(int code) {
  record("stop " + std::to_string(code));
  std::lock_guard lock(mu_);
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
    if (!cv_.wait_until(lock, deadline, [&] { return !main_queue_.empty() || stopped_; })) {
      lock.unlock();
      drain();
      return done();
    }
  }
}

void FakeShell::spawn(std::function<void()> task) {
  std::lock_guard lock(mu_);
  calls_.push_back("spawn");
  if (threaded_) {
    task_threads_.emplace_back(std::move(task));
  } else {
    tasks_.push_back(std::move(task));
  }
}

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
    threads.swap(task_threads_);
  }
  for (auto& t : threads) t.join();
}

void FakeShell::discard_pending() {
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
  std::lock_guard lock(mu_);
  if (windows_.count(config.label)) return support::error("a window labelled " + config.label + " already exists");
  FakeWindow window{config};
  window.visible = config.visible;
  window.focused = config.visible && config.focus;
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
    if (!windows_.erase(label)) return missing(label);
  }
  // The toolkit reports the destruction from the loop, as the real one does.
  post([this, label] { core_.window_event(label, Destroyed{}); });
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
  it->second.scripts.push_back(script);
  return {};
}

support::Result<std::string> FakeShell::window_operation(const std::string& label, const std::string& op,
                                                         const std::string& args_json) {
  record("window_operation " + label + " " + op + " " + args_json);
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return support::error("no window labelled " + label);
  FakeWindow& w = it->second;
  if (op == "window:is_maximized") return std::string(w.maximized ? "true" : "false");
  if (op == "window:toggle_maximize") {
    w.maximized = !w.maximized;
    return std::string("null");
  }
  if (op == "window:minimize") {
    w.minimized = true;
    return std::string("null");
  }
  if (op == "window:is_fullscreen") return std::string("false");
  if (op == "window:is_visible") return std::string(w.visible ? "true" : "false");
  if (op == "window:is_focused") return std::string(w.focused ? "true" : "false");
  if (op == "window:title") return support::json::write(nlohmann::json(w.config.title.value_or("")));
  if (op == "window:start_dragging" || op == "window:start_resize_dragging" || op == "window:close")
    return std::string("null");
  return support::error(op + " is not available on this platform");
}

bool FakeShell::clipboard_write(const std::string& text) {
  record("clipboard_write " + text);
  std::lock_guard lock(mu_);
  clipboard_.reset();
  if (clipboard_refuses_) return false;
  clipboard_ = text;
  return true;
}

bool FakeShell::reveal_folder(const std::string& path) {
  record("reveal_folder " + path);
  return !reveal_refuses_;
}

std::optional<std::string> FakeShell::clipboard() const {
  std::lock_guard lock(mu_);
  return clipboard_;
}

std::vector<std::string> FakeShell::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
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

void FakeShell::last_window_closed() { core_.request_exit(std::nullopt); }

void FakeShell::reopen() { core_.run_event(Reopen{}); }

void FakeShell::system_quit(bool leaving) { core_.quit_requested(leaving); }

void FakeShell::window_event(const std::string& label, const WindowEvent& event) { core_.window_event(label, event); }

std::shared_future<Answer> FakeShell::page_message(const std::string& label, const std::string& message) {
  auto promise = std::make_shared<std::promise<Answer>>();
  std::shared_future<Answer> answer = promise->get_future().share();
  core_.page_message(label, message, Reply([promise](bool ok, std::string payload) {
                       promise->set_value(Answer{ok, std::move(payload)});
                     }));
  return answer;
}

std::shared_future<Answer> FakeShell::page_call(const std::string& label, const std::string& kind,
                                                const std::string& name, const nlohmann::json& args) {
  nlohmann::json message{{"kind", kind}, {"name", name}, {"args", args}};
  return page_message(label, message.dump());
}

void FakeShell::second_launch(std::vector<std::string> args, std::string cwd) {
  auto callback = core_.hooks().second_instance;
  if (!callback) return;
  App app = core_.app();
  std::thread([callback, app, args = std::move(args), cwd = std::move(cwd)]() mutable {
    callback(app, std::move(args), std::move(cwd));
  }).join();
}

}  // namespace platform::fake
