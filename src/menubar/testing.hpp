// A daemon link for tests: the app on the fake backend, its pages listening to every event, the
// holders registered as start-up registers them, and the daemon's address pointing at a loopback
// server, with a fake clock and the real time limits (or shorter ones where a test asks). Profile
// reads never leave the machine: they go to a second loopback server, over plain http.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fake_shell.hpp"
#include "loopback_server.hpp"
#include "menubar/link.hpp"
#include "platform/app.hpp"
#include "support/clock.hpp"

namespace vemlo::menubar::testing {

class Harness {
 public:
  explicit Harness(Link link = Link::defaults());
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

}  // namespace vemlo::menubar::testing
