// A daemon link for tests: the app on the fake backend, its pages listening to every event, the
// holders registered as start-up registers them, and the daemon's address pointing at a loopback
// server, with a fake clock and the real time limits (or shorter ones where a test asks). Profile
// reads never leave the machine: they go to a second loopback server, over plain http.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake_shell.hpp"
#include "loopback_server.hpp"
#include "menubar/delays.hpp"
#include "menubar/lid.hpp"
#include "menubar/link.hpp"
#include "platform/app.hpp"
#include "support/clock.hpp"

namespace vemlo::menubar::testing {

// The wall clock power keeping reads at start-up in tests.
inline constexpr std::uint64_t WALL_AT_START = 1'800'000'000'000;

// Power keeping's table for tests: the keep-awake program built here, no installer record, no
// sudo or pmset that could ever run, no root service, a fixed wall clock and no worker (tests run
// the passes). The clock is left empty: the harness puts its own there.
lid::System power_system();

class Harness {
 public:
  // The app's environment is a table (a home folder of "/home/tester" unless the test says
  // otherwise), never the real one.
  explicit Harness(Link link = Link::defaults(),
                   platform::Environment environment = platform::Environment::of({{"HOME", "/home/tester"}}),
                   lid::System power = power_system());
  explicit Harness(platform::Environment environment) : Harness(Link::defaults(), std::move(environment)) {}
  ~Harness();

  platform::App& app() { return *app_; }
  platform::fake::FakeShell& shell() { return platform::fake::of(*app_); }
  support::loopback::Server& daemon() { return server_; }
  // The public network the profile reads go to: the did:plc directory lives under "/plc/".
  support::loopback::Server& network() { return network_; }
  support::FakeClock& clock() { return clock_; }

  // The JSON of every event of that name the panel page received, oldest first (drains the
  // main-thread queue first).
  std::vector<std::string> events(const std::string& name);
  // A page's call, answered: {ok, payload}; runs queued tasks and the main queue until it is.
  platform::fake::Answer call(const std::string& command, const nlohmann::json& args = nlohmann::json::object(),
                              const std::string& label = "panel");
  // "GET /", "POST /shutdown", ... in the order the server got them.
  std::vector<std::string> requests();
  // Runs the queued tasks (refreshes, profile reads, quit flows) to their end.
  void settle();

  std::optional<support::http::Client> probe, polling;

 private:
  support::loopback::Server server_;
  support::loopback::Server network_;
  support::FakeClock clock_;
  std::optional<platform::App> app_;
};

// Holds a canned answer back until the test opens it (bounded, so a failing test never hangs).
class Gate {
 public:
  support::loopback::Answer pass(support::loopback::Answer answer) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return open_; });
    return answer;
  }
  void open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// While refusing, no new thread can start (as on a system out of them); allowed again at the
// latest when it goes. A loopback server accepting a connection meanwhile would fail as well, so
// refuse only around steps that reuse open connections or make none.
class RefuseThreads {
 public:
  RefuseThreads();
  ~RefuseThreads();
  RefuseThreads(const RefuseThreads&) = delete;
  RefuseThreads& operator=(const RefuseThreads&) = delete;
  void refuse();
  void allow();

 private:
  pthread_attr_t saved_;
  bool refusing_ = false;
};

// The menu bar's delayed steps, held until the test lets their time pass. Registered with the app
// when made, so make it before anything asks for the delays.
class FakeDelays {
 public:
  explicit FakeDelays(const platform::App& app);

  // Lets `time` pass on the main thread: each step falls due in order, with the clock at its time.
  void advance(std::chrono::milliseconds time);
  std::size_t pending() const { return pending_.size(); }
  support::FakeClock& clock() { return clock_; }

 private:
  struct Step {
    support::Instant due;
    std::uint64_t order;
    std::function<void()> run;
  };
  support::FakeClock clock_;
  std::vector<Step> pending_;
  std::uint64_t made_ = 0;
};

// A fake clock whose reading fails while `throwing` is set.
class ThrowingClock : public support::FakeClock {
 public:
  support::Instant now() const override;
  std::atomic<bool> throwing{false};
};

}  // namespace vemlo::menubar::testing
