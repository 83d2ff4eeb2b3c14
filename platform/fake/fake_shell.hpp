// The in-memory backend: records every call in order, and lets a test fire run events, window
// events, page calls and second launches, and drive the main-thread queue and the tasks.
#pragma once

#include <condition_variable>
#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fake_desktop.hpp"
#include "fake_panel.hpp"
#include "fake_power.hpp"
#include "fake_screens.hpp"
#include "fake_status_item.hpp"
#include "host.hpp"
#include "platform/app.hpp"
#include "platform/shell.hpp"

namespace platform::fake {

struct Delivered {
  std::string label, event, json;
};

struct FakeWindow {
  WindowConfig config;
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  Rect frame{100, 100, 800, 600};
  std::vector<std::string> scripts;
  std::string token;  // the bridge token its page sends
};

struct Answer {
  bool ok;
  std::string payload;  // JSON text, or the rejection sentence
};

class FakeShell : public Shell {
 public:
  explicit FakeShell(Host& host);
  ~FakeShell() override;

  // --- Shell ---
  int run(std::function<void()> on_ready) override;
  void stop(int code) override;
  bool is_main_thread() const override;
  bool post(std::function<void()> fn) override;
  void spawn(std::function<void()> task) override;
  void deliver(const std::string& label, const std::string& event, const std::string& json) override;
  support::Status set_activation_policy(ActivationPolicy policy) override;
  support::Status create_window(const WindowConfig& config) override;
  bool has_window(const std::string& label) override;
  std::vector<std::string> window_labels() override;
  support::Status show(const std::string& label) override;
  support::Status hide(const std::string& label) override;
  support::Status unminimize(const std::string& label) override;
  support::Status set_focus(const std::string& label) override;
  support::Status close(const std::string& label) override;
  bool is_visible(const std::string& label) override;
  support::Status eval(const std::string& label, const std::string& script) override;
  support::Status act(const std::string& label, const WindowAction& action) override;
  support::Result<WindowFacts> facts(const std::string& label) override;

  App app();
  FakeScreens& screens() { return *screens_; }
  FakePower& power() { return *power_; }
  FakeDesktop& desktop() { return *desktop_; }
  FakeStatusItem& status_item() { return *status_item_; }
  FakePanels& panels() { return *panels_; }

  // --- what happened ---
  std::vector<std::string> calls() const;
  // How many times the window was made or brought forward (focused), in `calls`.
  static std::size_t brought_up(const std::vector<std::string>& calls, const std::string& label);
  std::vector<Delivered> delivered() const;
  std::optional<FakeWindow> window(const std::string& label) const;
  std::optional<ActivationPolicy> policy() const;
  std::optional<int> exit_code() const;
  bool stopped() const;

  // The bridge token of the page in `label` ("" without such a window).
  std::string token(const std::string& label) const;

  // --- driving ---
  // Runs inside `run`, on the main thread, after the ready sequence.
  void set_driver(std::function<void(FakeShell&)> driver) { driver_ = std::move(driver); }
  // Makes the calling thread the main thread (tests that never call run).
  void adopt_main_thread();
  // Runs queued main-thread closures until none is left; answers how many ran.
  int drain();
  // Drains until `done` holds or the time passes (closures may come from other threads).
  bool drain_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Tasks: queued, and run by `run_tasks` on the calling thread, unless threaded.
  void set_threaded_tasks(bool threaded) { threaded_ = threaded; }
  // Every later spawn fails as a system out of threads would make it fail.
  void set_spawn_fails(bool fails) { spawn_fails_ = fails; }
  int run_tasks();
  void join_tasks();
  // Drops the queued closures and tasks, as the end of the process would; they hold the app, so
  // a test that leaves them behind would keep the app alive for ever.
  void discard_pending();
  std::size_t pending_tasks() const;

  // Run events and window events as the toolkit would send them (main thread).
  void last_window_closed();
  void reopen();
  // The system's quit request; `leaving` when the session is ending.
  void system_quit(bool leaving = false);
  void window_event(const std::string& label, const WindowEvent& event);
  // The page in `label` follows a link in its main frame, or into a new view, as the real view's
  // guard decides: true when it proceeds (an app page, vemlo://localhost/..., in the main frame);
  // everything else is refused and handed to the app's link checkpoint (main thread).
  bool follow(const std::string& label, const std::string& url, bool new_view = false);
  // A page's call, as the bridge posts it (with the page's token); the answer arrives when the
  // call is answered.
  std::shared_future<Answer> page_call(const std::string& label, const std::string& kind, const std::string& name,
                                       const nlohmann::json& args = nlohmann::json::object());
  // The raw message a page posted.
  std::shared_future<Answer> page_message(const std::string& label, const std::string& message);
  // A second launch handing over (from a thread of its own, as the guard's listener does).
  void second_launch(std::vector<std::string> args, std::string cwd);

 private:
  friend class FakeDesktop;
  void record(std::string call);

  Host& host_;
  std::shared_ptr<FakeScreens> screens_ = std::make_shared<FakeScreens>();
  std::shared_ptr<FakePower> power_ = std::make_shared<FakePower>();
  std::shared_ptr<FakeDesktop> desktop_;
  std::shared_ptr<FakeStatusItem> status_item_;
  std::shared_ptr<FakePanels> panels_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> calls_;
  std::vector<Delivered> delivered_;
  std::map<std::string, FakeWindow> windows_;
  std::optional<ActivationPolicy> policy_;
  std::deque<std::function<void()>> main_queue_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> task_threads_;
  std::thread::id main_thread_;
  std::optional<int> exit_code_;
  bool stopped_ = false;
  bool threaded_ = false;
  std::atomic<bool> spawn_fails_{false};
  std::function<void(FakeShell&)> driver_;
};

// Stops the test program when called off the shell's main thread, naming `call`.
void require_main(const FakeShell& shell, const char* call);

// The fake behind an app built with the fake backend.
FakeShell& of(const App& app);

// The driver of the next fake made (for tests of a whole start-up, where the app is built inside).
void drive_next(std::function<void(FakeShell&)> driver);

}  // namespace platform::fake
