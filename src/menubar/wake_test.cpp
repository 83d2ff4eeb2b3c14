// The power worker's start and its notifications. The wake channel is set once per process, so
// the start with refused notifications runs in a process of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "menubar/awake.hpp"
#include "menubar/testing/fixture.hpp"
#include "menubar/wake.hpp"

namespace vemlo::menubar {
namespace {

using namespace std::chrono_literals;
using testing::Harness;

lid::System with_root() {
  auto system = testing::power_system();
  system.root = [](const std::string&) { return false; };
  return system;
}

// The worker's passes publish the record; each pass that finds a new power reading sends one.
std::size_t events_after(Harness& h, std::size_t count) {
  for (auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end;) {
    if (h.events("awake://state").size() >= count) break;
    std::this_thread::sleep_for(10ms);
  }
  return h.events("awake://state").size();
}

TEST(PowerWorker, StartsOnceAndEveryNotificationWakesIt) {
  lid::WAKE.send();  // before the start: nothing to wake, and nothing fails
  Harness h(Link::defaults(), platform::Environment::of({{"HOME", "/home/tester"}}), with_root());
  auto& power = h.shell().power();
  auto& screens = h.shell().screens();
  ::testing::internal::CaptureStderr();
  lid::watch(h.app());
  lid::watch(h.app());  // a second start changes nothing
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(power.watches(), (std::pair{1, 1}));
  EXPECT_EQ(screens.watches(), 1);
  EXPECT_TRUE(h.events("awake://state").empty()) << "the start alone runs no pass";

  // Each source wakes a pass; a pass publishes only a changed record, so the reading changes.
  struct Step {
    const char* what;
    std::function<void()> fire;
  } steps[] = {
      {"a supply", [&] { power.supplies_changed(); }},
      {"the lid", [&] { power.set_lid_closed(true); }},
      {"a screen", [&] { screens.screens_changed(); }},
      {"a tick", [&] { lid::WAKE.send(); }},
  };
  std::uint8_t percent = 50;
  std::size_t count = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    power.set({false, ++percent});
    step.fire();
    EXPECT_EQ(events_after(h, ++count), count);
  }
  EXPECT_EQ(awake::awake_state(h.app()).power.battery_percent, percent);
}

TEST(PowerWorker, SaysWhichNotificationsAreMissing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto start = [](bool root) {
    auto system = testing::power_system();
    if (root) system.root = [](const std::string&) { return false; };
    Harness h(Link::defaults(), platform::Environment::of({{"HOME", "/home/tester"}}), system);
    h.shell().power().refuse_watches(true);
    h.shell().screens().refuse_watch(true);
    lid::watch(h.app());
    std::exit(0);
  };
  EXPECT_EXIT(start(true), ::testing::ExitedWithCode(0),
              "^\\[lid\\] no clamshell notifications\n\\[lid\\] no power source notifications\n"
              "\\[lid\\] no display notifications\n$");
  // Without a root service the lid is not even asked for.
  EXPECT_EXIT(start(false), ::testing::ExitedWithCode(0), "^\\[lid\\] no clamshell notifications\n\\[lid\\] no power");
}

}  // namespace
}  // namespace vemlo::menubar
