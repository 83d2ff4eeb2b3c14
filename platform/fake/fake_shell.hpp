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
  std::vector<std::string> scripts;
};

struct Answer {
  bool ok;
  std::string payload;  // JSON text, or the rejection sentence
};

class FakeShell : public Shell {
 public:
  explicit FakeShell(AppCore& core);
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
  support::Result<std::string> window_operation(const std::string& label, const std::string& op,
                                                const std::string& args_json) override;
  bool clipboard_write(const std::string& text) override;
  bool reveal_folder(const std::string& path) override;

  App app();

  // --- what happened ---
  std::vector<std::string> calls() const;
  std::vector<Delivered> delivered() const;
  std::optional<FakeWindow> window(const std::string& label) const;
  std::optional<ActivationPolicy> policy() const;
  std::optional<int> exit_code() const;
  bool stopped() const;

  std::optional<std::string> clipboard() const;
  // What the system answers to a clipboard write or a folder to reveal.
  void set_clipboard_refuses(bool refuses) { clipboard_refuses_ = refuses; }
  void set_reveal_refuses(bool refuses) { reveal_refuses_ = refuses; }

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
  // A page's call, as the bridge posts it; the answer arrives when the call is answered.
  std::shared_future<Answer> page_call(const std::string& label, const std::string& kind, const std::string& name,
                                       const nlohmann::json& args = nlohmann::json::object());
  // The raw message a page posted.
  std::shared_future<Answer> page_message(const std::string& label, const std::string& message);
  // A second launch handing over (from a thread of its own, as the guard's listener does).
  void second_launch(std::vector<std::string> args, std::string cwd);

 private:
  void record(std::string call);

  AppCore& core_;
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
  std::optional<std::string> clipboard_;
  std::atomic<bool> clipboard_refuses_{false};
  std::atomic<bool> reveal_refuses_{false};
  std::function<void(FakeShell&)> driver_;
};

// The fake behind an app built with the fake backend.
FakeShell& of(const App& app);

// The driver of the next fake made (for tests of a whole start-up, where the app is built inside).
void drive_next(std::function<void(FakeShell&)> driver);

}  // namespace platform::fake
