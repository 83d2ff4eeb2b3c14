/*
 * Builds a whole app on the fake backend for the menu bar tests and drives it step by step. The
 * harness points the app's link at two loopback servers, and its tasks and main-thread queue move
 * when a test asks through call(), events() or settle(). Time comes from fake clocks: FakeDelays
 * keeps delayed steps in a list and runs them as a test advances its clock. RefuseThreads and
 * ThrowingClock bring about failures that are hard to get otherwise, namely a thread that cannot
 * start and a clock that throws.
 */
#include "menubar/testing/fixture.hpp"

#include <pthread.h>

#include <algorithm>

#include "commands.hpp"
#include "menubar/awake.hpp"
#include "menubar/menubar.hpp"
#include "menubar/panel.hpp"
#include "menubar/tray.hpp"
#include "menubar/watch.hpp"
#include "platform/builder.hpp"

namespace vemlo::menubar::testing {

namespace {

// The panel listens to these alone, so an event missing here would never show up in events().
const char* kEvents[] = {"daemon://health", "inference://state", "sessions://state", "account://state",
                         "remote://state",  "atproto://state",   "awake://state"};

}  // namespace

lid::System power_system() {
  lid::System system;
  system.caffeinate = VEMLO_KEEP_AWAKE;
  system.pkgutil = "/nonexistent/pkgutil";
  system.sudo = "/nonexistent/sudo";
  system.pmset = "/nonexistent/pmset";
  system.wait_limit = std::chrono::seconds(2);
  // Null asks the harness to put in its own clock; a clock set by the test is kept.
  system.clock = nullptr;
  system.wall_ms = [] { return WALL_AT_START; };
  system.watch = false;
  return system;
}

Harness::Harness(Link link, platform::Environment environment, lid::System power) {
  std::string program = "vemlo-desktop";
  char* argv[] = {program.data()};
  platform::Builder builder(1, argv, std::move(environment));
  builder.autostart(platform::AutostartMode::LaunchAgent, {"--background"})
      .panel_converter()
      .on_command(dispatch_command)
      .on_window_event(on_panel_blur);
  platform::AppConfig config;
  config.product_name = "Vemlo";
  config.identifier = "com.quenlark.vemlo.desktop";
  // Has to be in the config before the panel's event:listen calls below, which need this
  // permission.
  config.permissions = {{"event:listen", {"panel", "chat"}}};
  auto built = builder.build(config);
  EXPECT_TRUE(built);
  app_ = *built;
  shell().adopt_main_thread();
  (void)app_->create_window(
      platform::WindowConfig{.label = "panel", .url = "panel/index.html", .width = 380, .height = 170, .visible = false});
  std::uint64_t id = 1;
  for (const char* event : kEvents) (void)shell().page_call("panel", "op", "event:listen", {{"event", event}, {"id", id++}});

  link.base = server_.url();
  link.clock = &clock_;
  link.plc_directory = network_.url("/plc/");
  link.profiles_client = [] { return support::http::Client::build({.timeout = std::chrono::seconds(10)}); };
  // The app gets a copy, so the addresses and clock must be filled in before this line.
  app_->manage(std::make_shared<Link>(link));
  EXPECT_TRUE(panel::init(*app_));
  EXPECT_TRUE(tray::init(*app_));
  register_holders(*app_);
  if (!power.clock) power.clock = &clock_;
  app_->manage(std::make_shared<lid::System>(std::move(power)));
  awake::init(*app_);
  app_->manage(std::make_shared<daemon::Daemon>());

  probe.emplace(support::http::Client::build({.timeout = link.probe_limit}).value());
  polling.emplace(support::http::Client::build({.timeout = link.poll_limit}).value());
}

FakeDelays::FakeDelays(const platform::App& app) {
  Delays delays;
  delays.clock = &clock_;
  delays.after = [this](const platform::App&, std::chrono::milliseconds delay, std::function<void()> step) {
    pending_.push_back({clock_.now() + delay, made_++, std::move(step)});
  };
  EXPECT_TRUE(app.manage(std::make_shared<Delays>(std::move(delays)))) << "the delays were asked for before";
}

// With steps due at 10 ms and 30 ms, advancing 20 ms runs the first with the clock at 10, then
// leaves the clock at 20 and the second pending. A step added by a running step also runs if it
// falls due by the end.
void FakeDelays::advance(std::chrono::milliseconds time) {
  auto end = clock_.now() + time;
  while (true) {
    auto next = std::min_element(pending_.begin(), pending_.end(), [](const Step& a, const Step& b) {
      // Steps due at the same instant run in the order they were made.
      return a.due != b.due ? a.due < b.due : a.order < b.order;
    });
    if (next == pending_.end() || next->due > end) break;
    clock_.advance(next->due - clock_.now());
    // Taken out of the list before it runs, because the step may add another and so invalidate the
    // iterator.
    auto run = std::move(next->run);
    pending_.erase(next);
    run();
  }
  clock_.advance(end - clock_.now());
}

Harness::~Harness() {
  awake::shutdown(*app_);
  // Tasks are joined before the queue is discarded, since a running task could still add to it.
  shell().join_tasks();
  shell().discard_pending();
}

std::vector<std::string> Harness::events(const std::string& name) {
  shell().drain();
  std::vector<std::string> out;
  for (const auto& d : shell().delivered()) {
    if (d.event == name) out.push_back(d.json);
  }
  return out;
}

platform::fake::Answer Harness::call(const std::string& command, const nlohmann::json& args,
                                     const std::string& label) {
  auto answer = shell().page_call(label, "command", command, args);
  // Bounded at 1000 rounds of up to 5 ms, about 5 s of waiting. The short wait leaves room for
  // answers that come from other threads.
  for (int i = 0; i < 1000 && answer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready; ++i) {
    shell().run_tasks();
    shell().drain();
    if (answer.wait_for(std::chrono::milliseconds(5)) == std::future_status::ready) break;
  }
  EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready) << command << " was not answered";
  return answer.get();
}

std::vector<std::string> Harness::requests() {
  std::vector<std::string> out;
  for (const auto& r : server_.requests()) out.push_back(r.method + " " + r.path);
  return out;
}

void Harness::settle() {
  // Tasks and main-thread work can queue each other, so rounds repeat until one finds both empty,
  // ten at most.
  for (int i = 0; i < 10; ++i) {
    if (shell().run_tasks() == 0 && shell().drain() == 0) return;
  }
}

RefuseThreads::RefuseThreads() { pthread_getattr_default_np(&saved_); }

RefuseThreads::~RefuseThreads() {
  // Must come first: restoring the defaults reads saved_, which the next line destroys.
  allow();
  pthread_attr_destroy(&saved_);
}

void RefuseThreads::refuse() {
  if (refusing_) return;
  // No stack that large can be mapped, so creating a thread fails as it does when the system is
  // out of them.
  pthread_attr_t huge;
  pthread_attr_init(&huge);
  pthread_attr_setstacksize(&huge, std::size_t(1) << 46);
  // The default applies to the whole process. The flag is set only if the change took hold, so
  // allow() restores nothing otherwise.
  refusing_ = pthread_setattr_default_np(&huge) == 0;
  pthread_attr_destroy(&huge);
  EXPECT_TRUE(refusing_);
}

void RefuseThreads::allow() {
  if (!refusing_) return;
  pthread_setattr_default_np(&saved_);
  refusing_ = false;
}

support::Instant ThrowingClock::now() const {
  if (throwing) throw std::runtime_error("the clock failed");
  return FakeClock::now();
}

}  // namespace vemlo::menubar::testing
