// Stay Awake: the power rule and the session edits
// of the commands (the power worker brings the system in line afterwards; not tested here).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <thread>

#include "menubar/awake.hpp"
#include "menubar/lid.hpp"
#include "menubar/testing.hpp"

namespace vemlo::menubar {
namespace {

namespace fs = std::filesystem;
using awake::AwakeSession;
using awake::DevicePower;
using testing::Harness;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
const char* kStartRefused = "Connect a charger or charge above 10% to use Stay Awake";
const char* kResumeRefused = "Connect a charger or charge above 10% to resume Stay Awake";

// How often the power worker was woken, process-wide.
std::atomic<int>& wakes() {
  static std::atomic<int> count{0};
  static bool set = menubar::lid::WAKE.set([] { ++count; });
  (void)set;
  return count;
}

// The monotonic time, once at least `ms` have passed since its epoch (taken at its first use, so
// early in a test run a time "50 ms ago" may not exist yet).
std::uint64_t monotonic_at_least(std::uint64_t ms) {
  std::uint64_t now = awake::monotonic_ms();
  while (now < ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms - now));
    now = awake::monotonic_ms();
  }
  return now;
}

TEST(AwakePower, TheRule) {
  struct Case {
    DevicePower power;
    bool allowed;
  } cases[] = {
      {{false, 10}, false}, {{false, 11}, true}, {{false, 0}, false},    {{false, 100}, true},
      {{true, 0}, true},    {{true, {}}, true},  {{false, {}}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(awake::allowed(c.power), c.allowed)
        << c.power.plugged_in << " " << (c.power.battery_percent ? int(*c.power.battery_percent) : -1);
  }
}

// The app on a power reading of the test's choosing: on mains, or on a battery at 10 %.
struct StayAwake {
  Harness h;
  int woken = wakes().load();

  explicit StayAwake(bool allowed = true) {
    if (!allowed) h.shell().power().set({false, 10});
  }
  std::shared_ptr<awake::Awake> holder() { return h.app().state<awake::Awake>(); }
  std::optional<AwakeSession> session() {
    std::lock_guard lock(holder()->held_mu);
    return holder()->session;
  }
  void put(std::optional<AwakeSession> session) {
    std::lock_guard lock(holder()->held_mu);
    holder()->session = session;
  }
  int wakes_since() { return wakes().load() - woken; }
};

TEST(AwakeCommands, StartReplacesTheSession) {
  struct Case {
    nlohmann::json args;
    std::optional<std::uint64_t> limit;
  } cases[] = {
      {{{"seconds", 60}}, 60000},
      {{{"seconds", 0}}, 0},
      {{{"seconds", nullptr}}, std::nullopt},
      {nlohmann::json::object(), std::nullopt},
      {{{"seconds", kMax / 1000}}, kMax / 1000 * 1000},
      {{{"seconds", kMax / 1000 + 1}}, kMax},
      {{{"seconds", kMax}}, kMax},
  };
  for (const auto& c : cases) {
    StayAwake a;
    a.put(AwakeSession{5000, std::nullopt, 3000});  // a paused session
    std::uint64_t before = awake::monotonic_ms();
    auto answer = a.h.call("awake_start", c.args);
    std::uint64_t after = awake::monotonic_ms();
    SCOPED_TRACE(c.args.dump());
    EXPECT_TRUE(answer.ok) << answer.payload;
    EXPECT_EQ(answer.payload, "null");
    auto session = a.session();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->limit_ms, c.limit);
    ASSERT_TRUE(session->since_ms);
    EXPECT_GE(*session->since_ms, before);
    EXPECT_LE(*session->since_ms, after);
    EXPECT_EQ(session->accumulated_ms, 0u);
    EXPECT_EQ(a.wakes_since(), 1);
  }
}

TEST(AwakeCommands, PauseAccumulates) {
  struct Case {
    const char* what;
    bool exists;
    std::optional<std::uint64_t> running_for;  // none: paused
  } cases[] = {{"running", true, 50}, {"paused", true, std::nullopt}, {"idle", false, std::nullopt}};
  for (const auto& c : cases) {
    StayAwake a(false);  // the power rule is not consulted
    std::uint64_t before = monotonic_at_least(50);
    std::optional<std::uint64_t> since;
    if (c.running_for) since = before - *c.running_for;
    if (c.exists) a.put(AwakeSession{60000, since, 2000});
    auto answer = a.h.call("awake_pause");
    std::uint64_t after = awake::monotonic_ms();
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.payload, "null");
    EXPECT_EQ(a.wakes_since(), 1);
    if (!c.exists) {
      EXPECT_FALSE(a.session());
      continue;
    }
    auto paused = a.session();
    ASSERT_TRUE(paused);
    EXPECT_FALSE(paused->since_ms);
    EXPECT_EQ(paused->limit_ms, 60000u);
    std::uint64_t ran = c.running_for.value_or(0);
    EXPECT_GE(paused->accumulated_ms, 2000 + ran);
    EXPECT_LE(paused->accumulated_ms, 2000 + ran + (c.running_for ? after - before : 0));
  }
}

TEST(AwakeCommands, PauseFloorsAndSaturates) {
  StayAwake a;
  std::uint64_t now = monotonic_at_least(50);
  a.put(AwakeSession{std::nullopt, now + 100000, 700});  // a start that reads as later than now
  a.h.call("awake_pause");
  EXPECT_EQ(a.session(), (AwakeSession{std::nullopt, std::nullopt, 700}));
  a.put(AwakeSession{std::nullopt, now - 50, kMax - 10});
  a.h.call("awake_pause");
  EXPECT_EQ(a.session(), (AwakeSession{std::nullopt, std::nullopt, kMax}));
}

TEST(AwakeCommands, ResumeRestarts) {
  StayAwake a;
  a.put(AwakeSession{60000, std::nullopt, 7000});
  std::uint64_t before = awake::monotonic_ms();
  auto answer = a.h.call("awake_resume");
  std::uint64_t after = awake::monotonic_ms();
  EXPECT_TRUE(answer.ok) << answer.payload;
  EXPECT_EQ(answer.payload, "null");
  auto session = a.session();
  ASSERT_TRUE(session && session->since_ms);
  EXPECT_GE(*session->since_ms, before);
  EXPECT_LE(*session->since_ms, after);
  EXPECT_EQ(session->accumulated_ms, 7000u);
  EXPECT_EQ(session->limit_ms, 60000u);

  // A running session keeps its stretch; no session stays none.
  AwakeSession running{60000, before, 7000};
  a.put(running);
  EXPECT_TRUE(a.h.call("awake_resume").ok);
  EXPECT_EQ(a.session(), running);
  a.put(std::nullopt);
  EXPECT_TRUE(a.h.call("awake_resume").ok);
  EXPECT_FALSE(a.session());
  EXPECT_EQ(a.wakes_since(), 3);
}

TEST(AwakeCommands, StopClears) {
  for (std::optional<AwakeSession> session :
       {std::optional<AwakeSession>(AwakeSession{60000, 5, 7000}), std::optional<AwakeSession>(AwakeSession{{}, {}, 9}),
        std::optional<AwakeSession>()}) {
    StayAwake a(false);
    a.put(session);
    auto answer = a.h.call("awake_stop");
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.payload, "null");
    EXPECT_FALSE(a.session());
    EXPECT_EQ(a.wakes_since(), 1);
  }
}

// On battery at 10 %: start and resume are refused, change nothing and wake nobody.
TEST(AwakeCommands, RefusedOnALowBattery) {
  for (std::optional<AwakeSession> session :
       {std::optional<AwakeSession>(AwakeSession{60000, std::nullopt, 7000}), std::optional<AwakeSession>()}) {
    StayAwake a(false);
    a.put(session);
    auto start = a.h.call("awake_start", {{"seconds", 60}});
    EXPECT_FALSE(start.ok);
    EXPECT_EQ(start.payload, kStartRefused);
    auto resume = a.h.call("awake_resume");
    EXPECT_FALSE(resume.ok);
    EXPECT_EQ(resume.payload, kResumeRefused);
    EXPECT_EQ(a.session(), session);
    EXPECT_EQ(a.wakes_since(), 0);
  }

  // One percent more is enough.
  StayAwake a(false);
  a.h.shell().power().set({false, 11});
  EXPECT_TRUE(a.h.call("awake_start", {{"seconds", 60}}).ok);
  EXPECT_TRUE(a.session());
}

}  // namespace
}  // namespace vemlo::menubar
