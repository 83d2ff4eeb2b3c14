// Stay Awake: the power rule, the record, the keep-awake child's arguments, the commands' session
// edits and the pass that brings the child and the lid hold in line. The child is the keep-awake
// program built here, holding a fake logind's inhibitor on a private bus; the lid hold runs fake
// sudo, pmset and pkgutil programs written per test.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include "child.hpp"
#include "menubar/awake.hpp"
#include "menubar/lid.hpp"
#include "menubar/testing/fixture.hpp"
#include "menubar/testing/lid_fakes.hpp"
#include "menubar/wake.hpp"

namespace vemlo::menubar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using awake::AwakeSession;
using awake::DevicePower;
using awake::State;
using testing::Harness;
using testing::WALL_AT_START;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
const char* kStartRefused = "Connect a charger or charge above 10% to use Stay Awake";
const char* kResumeRefused = "Connect a charger or charge above 10% to resume Stay Awake";

// The keep-awake children of these tests hold a fake logind's inhibitor on a private bus and see
// no session bus: nothing of the machine's own is ever held. They run through a script that
// points them there, which execs the program built here (the process's own environment is left
// as it is).
class FakeLogind : public ::testing::Environment {
 public:
  void SetUp() override {
    using support::testing::start;
    ASSERT_EQ(start(bus_, {{"dbus-daemon", "--session", "--nofork", "--print-address"}, {}, true}), 0)
        << "dbus-daemon is missing (install the dbus package)";
    const auto address = bus_.line(10s);
    ASSERT_TRUE(address && !address->empty()) << "dbus-daemon printed no address";
    ASSERT_EQ(start(login1_, {{FAKE_LOGIN1, *address}, {}, true}), 0);
    ASSERT_EQ(login1_.line(10s), "ready");
    char pattern[] = "/tmp/vemlo-awake-bus-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    program() = (dir_ / "keep-awake").string();
    std::ofstream(program()) << "#!/bin/sh\nDBUS_SYSTEM_BUS_ADDRESS='" << *address
                             << "' DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent exec '"
                             << testing::power_system().caffeinate << "' \"$@\"\n";
    fs::permissions(program(), fs::perms::owner_all);
  }
  void TearDown() override {
    login1_.stop();
    bus_.stop();
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  // The script the tests start as the keep-awake program.
  static std::string& program() {
    static std::string path;
    return path;
  }

 private:
  support::testing::Child bus_, login1_;
  fs::path dir_;
};

[[maybe_unused]] auto* const FAKE_LOGIND = ::testing::AddGlobalTestEnvironment(new FakeLogind);

// Power keeping's test table, with the keep-awake program on the fake logind.
lid::System power_system() {
  auto system = testing::power_system();
  system.caffeinate = FakeLogind::program();
  return system;
}

// Every wake sent in this process lands here.
lid::Channel& wakes() {
  static auto channel = std::make_shared<lid::Channel>();
  static bool set = lid::WAKE.set(channel);
  (void)set;
  return *channel;
}

template <class Condition>
bool eventually(Condition condition) {
  for (auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end;) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

// A child's arguments, once the kernel shows them (the parent may run on a moment before).
std::vector<std::string> command_line(pid_t pid) {
  std::vector<std::string> args;
  (void)eventually([&] {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::string arg;
    while (std::getline(in, arg, '\0')) args.push_back(arg);
    return !args.empty();
  });
  return args;
}

// Whether `pid` is a process that has not ended (a zombie has).
bool running(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// The app on a power reading of the test's choosing, with the passes run by the test. Its wall
// clock moves with its monotonic one, and alone where a test says so (a suspend).
struct StayAwake {
  support::FakeClock clock;
  std::atomic<std::uint64_t> slept_ms{0};  // wall time that passed while the monotonic clock stood
  Harness h;
  std::uint64_t woken = wakes().queued();

  explicit StayAwake(lid::System power = power_system(),
                     platform::Environment environment = platform::Environment::of({{"HOME", "/home/tester"}}))
      : h(Link::defaults(), std::move(environment), clocks(std::move(power))) {}

  lid::System clocks(lid::System power) {
    power.clock = &clock;
    power.wall_ms = [this] {
      auto ran = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - support::Instant{}).count();
      return WALL_AT_START + static_cast<std::uint64_t>(ran) + slept_ms.load();
    };
    return power;
  }

  std::shared_ptr<awake::Awake> holder() { return h.app().state<awake::Awake>(); }
  std::optional<AwakeSession> session() {
    std::lock_guard lock(holder()->held_mu);
    return holder()->held.awake_session;
  }
  void put(std::optional<AwakeSession> session) {
    std::lock_guard lock(holder()->held_mu);
    holder()->held.awake_session = session;
  }
  std::optional<pid_t> child() {
    std::lock_guard lock(holder()->held_mu);
    if (!holder()->held.caffeinate_child) return std::nullopt;
    return holder()->held.caffeinate_child->pid;
  }
  void low_battery() { h.shell().power().set({false, 10}); }
  std::uint64_t now() { return awake::monotonic_ms(h.app()); }
  void advance(std::chrono::milliseconds time) { clock.advance(time); }
  void suspend(std::chrono::milliseconds time) { slept_ms += static_cast<std::uint64_t>(time.count()); }
  void pass() { awake::reconcile(h.app()); }
  State record() { return awake::awake_state(h.app()); }
  std::vector<std::string> events() { return h.events("awake://state"); }
  std::uint64_t wakes_since() { return wakes().queued() - woken; }
};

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

TEST(AwakeRecord, FromTheSession) {
  awake::Awake held_off(true, {});
  const awake::Now now{1000, 0};
  DevicePower mains{true, 80};
  struct Case {
    const char* what;
    std::optional<AwakeSession> session;
    bool child;
    std::optional<lid::LidState> lid;
    const char* json;
  } cases[] = {
      {"idle", std::nullopt, false, std::nullopt,
       R"({"active":false,"paused":false,"since":null,"until":null,"frozen":null,"power":{"pluggedIn":true,"batteryPercent":80},"available":true,"lid":null,"lidOffered":true})"},
      {"running without a limit, started before what ran", AwakeSession{{}, 5000, 2000}, true, lid::LidState::Held,
       R"({"active":true,"paused":false,"since":4000,"until":null,"frozen":null,"power":{"pluggedIn":true,"batteryPercent":80},"available":true,"lid":"held","lidOffered":true})"},
      {"running longer than the epoch allows", AwakeSession{{}, 5, 2000}, true, lid::LidState::Refused,
       R"({"active":true,"paused":false,"since":1000,"until":null,"frozen":null,"power":{"pluggedIn":true,"batteryPercent":80},"available":true,"lid":"refused","lidOffered":true})"},
      {"running with a limit", AwakeSession{60000, 5000, 2000}, true, lid::LidState::Cleared,
       R"({"active":true,"paused":false,"since":null,"until":64000,"frozen":null,"power":{"pluggedIn":true,"batteryPercent":80},"available":true,"lid":"cleared","lidOffered":true})"},
      {"running past its limit", AwakeSession{1000, 5000, 2000}, true, std::nullopt,
       R"({"active":true,"paused":false,"since":null,"until":6000,"frozen":null,"power":{"pluggedIn":true,"batteryPercent":80},"available":true,"lid":null,"lidOffered":true})"},
      {"an endless limit", AwakeSession{kMax, 5000, 0}, true, std::nullopt,
       R"({"active":true,"paused":false,"since":null,"until":18446744073709551615,"frozen":null,"power":{"pluggedIn":true,"batteryPercent":80},"available":true,"lid":null,"lidOffered":true})"},
      {"running before its child", AwakeSession{{}, 5000, 0}, false, lid::LidState::Held,
       R"({"active":false,"paused":false,"since":6000,"until":null,"frozen":null,"power":{"pluggedIn":true,"batteryPercent":80},"available":true,"lid":null,"lidOffered":true})"},
      {"paused with an endless limit", AwakeSession{kMax, {}, 1}, false, std::nullopt,
       R"({"active":false,"paused":true,"since":null,"until":null,"frozen":18446744073709551615,"power":{"pluggedIn":true,"batteryPercent":80},"available":true,"lid":null,"lidOffered":true})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(awake::to_json(awake::record_of(held_off, c.session, c.child, mains, c.lid, now)), c.json) << c.what;
  }
}

TEST(AwakeRecord, FrozenRoundsToWholeSeconds) {
  awake::Awake a(false, {});
  struct Case {
    std::optional<std::uint64_t> limit;
    std::uint64_t ran;
    std::uint64_t frozen;
  } cases[] = {
      {60000, 59999, 1000}, {60000, 59000, 1000}, {60000, 58999, 2000}, {60000, 70000, 0},
      {{}, 1999, 1000},     {{}, 999, 0},         {{}, 2000, 2000},
  };
  for (const auto& c : cases) {
    auto state = awake::record_of(a, AwakeSession{c.limit, {}, c.ran}, false, {true, {}}, std::nullopt, {});
    EXPECT_EQ(state.frozen, c.frozen) << c.ran;
    EXPECT_TRUE(state.paused);
    EXPECT_FALSE(state.lid);
  }
}

TEST(AwakeChild, Arguments) {
  struct Case {
    AwakeSession session;
    std::uint64_t now;
    std::vector<std::string> args;
  } cases[] = {
      {{{}, 100, 0}, 5000, {"-i", "-w", "77"}},
      {{60000, 100, 59999}, 100, {"-i", "-t", "1", "-w", "77"}},
      {{60000, 100, 59000}, 100, {"-i", "-t", "1", "-w", "77"}},
      {{60000, 100, 58999}, 100, {"-i", "-t", "2", "-w", "77"}},
      {{60000, 100, 0}, 100 + 70000, {"-i", "-t", "1", "-w", "77"}},  // past the limit: at least one second
      {{kMax, 100, 0}, 100, {"-i", "-t", "18446744073709552", "-w", "77"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(awake::caffeinate_args(c.session, c.now, 77), c.args) << c.session.accumulated_ms;
  }
}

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
    a.advance(5s);
    a.put(AwakeSession{5000, std::nullopt, 3000});  // a paused session
    auto answer = a.h.call("awake_start", c.args);
    SCOPED_TRACE(c.args.dump());
    EXPECT_TRUE(answer.ok) << answer.payload;
    EXPECT_EQ(answer.payload, "null");
    EXPECT_EQ(a.session(), (AwakeSession{c.limit, 5000, 0}));
    EXPECT_EQ(a.wakes_since(), 1u);
  }
}

TEST(AwakeCommands, PauseAccumulates) {
  struct Case {
    const char* what;
    std::optional<AwakeSession> before;
    std::optional<AwakeSession> after;
  } cases[] = {
      {"running", AwakeSession{60000, 9950, 2000}, AwakeSession{60000, {}, 2050}},
      {"paused", AwakeSession{60000, {}, 2000}, AwakeSession{60000, {}, 2000}},
      {"idle", std::nullopt, std::nullopt},
      {"started later than now", AwakeSession{{}, 100000, 700}, AwakeSession{{}, {}, 700}},
      {"run to the end of time", AwakeSession{{}, 9950, kMax - 10}, AwakeSession{{}, {}, kMax}},
  };
  for (const auto& c : cases) {
    StayAwake a;
    a.low_battery();  // the power rule is not consulted
    a.advance(10s);
    a.put(c.before);
    auto answer = a.h.call("awake_pause");
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.payload, "null");
    EXPECT_EQ(a.session(), c.after);
    EXPECT_EQ(a.wakes_since(), 1u);
  }
}

TEST(AwakeCommands, ResumeRunsOnlyAPausedSession) {
  struct Case {
    std::optional<AwakeSession> before;
    std::optional<AwakeSession> after;
  } cases[] = {
      {AwakeSession{60000, {}, 7000}, AwakeSession{60000, 4000, 7000}},
      {AwakeSession{60000, 1000, 7000}, AwakeSession{60000, 1000, 7000}},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    StayAwake a;
    a.advance(4s);
    a.put(c.before);
    auto answer = a.h.call("awake_resume");
    EXPECT_TRUE(answer.ok) << answer.payload;
    EXPECT_EQ(answer.payload, "null");
    EXPECT_EQ(a.session(), c.after);
    EXPECT_EQ(a.wakes_since(), 1u);
  }
}

TEST(AwakeCommands, StopClears) {
  for (std::optional<AwakeSession> session :
       {std::optional<AwakeSession>(AwakeSession{60000, 5, 7000}), std::optional<AwakeSession>(AwakeSession{{}, {}, 9}),
        std::optional<AwakeSession>()}) {
    StayAwake a;
    a.low_battery();
    a.put(session);
    auto answer = a.h.call("awake_stop");
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.payload, "null");
    EXPECT_FALSE(a.session());
    EXPECT_EQ(a.wakes_since(), 1u);
  }
}

// On battery at 10 %: start and resume are refused, change nothing and wake nobody.
TEST(AwakeCommands, RefusedOnALowBattery) {
  for (std::optional<AwakeSession> session :
       {std::optional<AwakeSession>(AwakeSession{60000, std::nullopt, 7000}), std::optional<AwakeSession>()}) {
    StayAwake a;
    a.low_battery();
    a.put(session);
    auto start = a.h.call("awake_start", {{"seconds", 60}});
    EXPECT_FALSE(start.ok);
    EXPECT_EQ(start.payload, kStartRefused);
    auto resume = a.h.call("awake_resume");
    EXPECT_FALSE(resume.ok);
    EXPECT_EQ(resume.payload, kResumeRefused);
    EXPECT_EQ(a.session(), session);
    EXPECT_EQ(a.wakes_since(), 0u);
  }

  // One percent more is enough.
  StayAwake a;
  a.h.shell().power().set({false, 11});
  EXPECT_TRUE(a.h.call("awake_start", {{"seconds", 60}}).ok);
  EXPECT_TRUE(a.session());
}

// The pass holds the keep-awake child while the session runs and ends it on pause; resuming
// starts a new one for the time left, and "until" moves later by the time paused.
TEST(AwakePass, TheChildFollowsTheSession) {
  StayAwake a;
  a.advance(1s);
  ASSERT_TRUE(a.h.call("awake_start", {{"seconds", 60}}).ok);
  a.advance(1500ms);
  a.pass();
  auto first = a.child();
  ASSERT_TRUE(first);
  EXPECT_EQ(command_line(*first), (std::vector<std::string>{testing::power_system().caffeinate, "-i", "-t", "59", "-w",
                                                             std::to_string(getpid())}));
  auto state = a.record();
  EXPECT_TRUE(state.active);
  EXPECT_EQ(state.until, WALL_AT_START + 1000 + 60000);
  EXPECT_EQ(state.lid, std::nullopt);

  a.advance(10s);
  a.pass();  // nothing changed: no second event
  EXPECT_EQ(a.events().size(), 1u);
  EXPECT_EQ(a.child(), first);

  ASSERT_TRUE(a.h.call("awake_pause").ok);
  a.pass();
  EXPECT_FALSE(a.child());
  EXPECT_FALSE(running(*first));
  EXPECT_TRUE(a.record().paused);
  EXPECT_EQ(a.record().frozen, 49000u);

  a.advance(30s);
  ASSERT_TRUE(a.h.call("awake_resume").ok);
  a.advance(200ms);
  a.pass();
  auto second = a.child();
  ASSERT_TRUE(second);
  EXPECT_EQ(command_line(*second), (std::vector<std::string>{testing::power_system().caffeinate, "-i", "-t", "49",
                                                              "-w", std::to_string(getpid())}));
  EXPECT_EQ(a.record().until, WALL_AT_START + 1000 + 60000 + 30000);

  ASSERT_TRUE(a.h.call("awake_stop").ok);
  a.pass();
  EXPECT_FALSE(a.child());
  EXPECT_FALSE(running(*second));
  EXPECT_EQ(a.record(), (State{.power = {true, {}}, .available = true}));
  EXPECT_EQ(a.events().size(), 4u);  // running, paused, running, idle
}

// What ends a running session at the next pass, silently, with the child ended.
TEST(AwakePass, SessionEnds) {
  struct Case {
    const char* what;
    std::function<void(StayAwake&, pid_t child)> cause;
  } cases[] = {
      {"the battery falls to 10 %", [](StayAwake& a, pid_t) { a.low_battery(); }},
      {"the limit is reached", [](StayAwake& a, pid_t) { a.advance(60s); }},
      {"the child is killed from outside",
       [](StayAwake&, pid_t child) {
         ASSERT_GT(child, 0);
         ::kill(child, SIGKILL);
         // Until it can be reaped, not only until its main thread is a zombie: its other threads
         // may still be ending, and the pass cannot tell it has ended before they have.
         ASSERT_TRUE(eventually([&] {
           siginfo_t info{};
           return ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                  info.si_pid == child;
         }));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StayAwake a;
    ASSERT_TRUE(a.h.call("awake_start", {{"seconds", 60}}).ok);
    a.pass();
    auto child = a.child();
    ASSERT_TRUE(child);
    c.cause(a, *child);
    a.pass();
    EXPECT_FALSE(a.session());
    EXPECT_FALSE(a.child());
    EXPECT_FALSE(running(*child));
    auto state = a.record();
    EXPECT_FALSE(state.active);
    EXPECT_FALSE(state.paused);
    EXPECT_FALSE(state.until);
  }
}

TEST(AwakePass, ZeroSecondsNeverStartsTheChild) {
  StayAwake a;
  ASSERT_TRUE(a.h.call("awake_start", {{"seconds", 0}}).ok);
  a.pass();
  EXPECT_FALSE(a.session());
  EXPECT_FALSE(a.child());
  EXPECT_EQ(a.events(), (std::vector<std::string>{awake::to_json(State{.power = {true, {}}, .available = true})}));
}

TEST(AwakePass, AChildThatCannotStartEndsTheSession) {
  auto power = testing::power_system();
  power.caffeinate = "/nonexistent/keep-awake";
  StayAwake a(power);
  ASSERT_TRUE(a.h.call("awake_start", {{"seconds", nullptr}}).ok);
  a.pass();
  EXPECT_FALSE(a.session());
  EXPECT_FALSE(a.child());
  EXPECT_FALSE(a.record().active);
}

// Stand-ins for the keep-awake program that hold nothing: the pass starts them, sees that, and
// Stay Awake stays off: no child, no session, nothing reported active.
TEST(AwakePass, AChildThatHoldsNothingIsNoStayAwake) {
  char pattern[] = "/tmp/vemlo-awake-child-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  struct Cleanup {
    fs::path dir;
    ~Cleanup() { fs::remove_all(dir); }
  } cleanup{dir};
  const std::string real = testing::power_system().caffeinate;
  struct Case {
    const char* what;
    std::string script;
  } cases[] = {
      {"it ends at once with an error",
       "echo 'vemlo-keep-awake: nothing holds the system awake: none here' >&2\nexit 1"},
      {"the real program finds no inhibitor",
       "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent exec " + real +
           " \"$@\""},
      {"it ends at once without a word", "exit 0"},
      {"it never says whether it holds", "echo $$ > \"$(dirname \"$0\")/pid\"\nexec sleep 30"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path program = dir / ("keep-awake-" + std::to_string(++n));
    std::ofstream(program) << "#!/bin/sh\n" << c.script << "\n";
    fs::permissions(program, fs::perms::owner_all);
    fs::remove(dir / "pid");
    auto power = testing::power_system();
    power.caffeinate = program.string();
    power.ready_limit = 500ms;
    StayAwake a(power);
    ASSERT_TRUE(a.h.call("awake_start", {{"seconds", nullptr}}).ok);
    a.pass();
    EXPECT_FALSE(a.session());
    EXPECT_FALSE(a.child());
    EXPECT_EQ(a.record(), (State{.power = {true, {}}, .available = true}));
    EXPECT_EQ(a.events(), (std::vector<std::string>{awake::to_json(State{.power = {true, {}}, .available = true})}));
    if (fs::exists(dir / "pid")) {
      pid_t pid = 0;
      std::ifstream(dir / "pid") >> pid;
      ASSERT_GT(pid, 0);
      EXPECT_FALSE(running(pid)) << "the child that never answered still runs";
    }
    a.pass();  // and the next pass does not try again
    EXPECT_FALSE(a.child());
    EXPECT_EQ(a.events().size(), 1u);
  }
}

// The wall clock moves on while the computer sleeps and the monotonic clock does not: "until" and
// "since" are the wall clock's times for the time still to run, read afresh at every pass.
TEST(AwakePass, TimesFollowTheWallClockAcrossASuspend) {
  struct Case {
    std::optional<std::uint64_t> seconds;
    std::optional<std::uint64_t> State::*member;
    std::uint64_t at_start;
  } cases[] = {
      {60, &State::until, WALL_AT_START + 1000 + 60000},
      {std::nullopt, &State::since, WALL_AT_START + 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds ? "until" : "since");
    StayAwake a;
    a.advance(1s);
    ASSERT_TRUE(a.h.call("awake_start", {{"seconds", c.seconds ? nlohmann::json(*c.seconds) : nlohmann::json()}}).ok);
    a.advance(2s);
    a.pass();
    ASSERT_TRUE(a.record().active);
    EXPECT_EQ(a.record().*c.member, c.at_start);

    a.suspend(1h);
    a.pass();
    EXPECT_EQ(a.record().*c.member, c.at_start + 3'600'000);
    a.advance(5s);
    a.pass();  // awake again, both clocks move together: nothing to tell
    EXPECT_EQ(a.record().*c.member, c.at_start + 3'600'000);
    EXPECT_EQ(a.events().size(), 2u);
  }
}

TEST(AwakeClock, WallAtAMonotonicTime) {
  struct Case {
    awake::Now now;
    std::uint64_t monotonic;
    std::uint64_t wall;
  } cases[] = {
      {{5000, 1000}, 1000, 5000},  {{5000, 1000}, 3000, 7000},   {{5000, 1000}, 0, 4000},
      {{500, 1000}, 0, 0},         {{10, 0}, kMax, kMax},        {{kMax, 5}, 6, kMax},
      {{0, 0}, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(awake::wall_ms(c.now, c.monotonic), c.wall) << c.now.wall << " " << c.now.monotonic << " " << c.monotonic;
  }
}

// A start while running ends the child at once; the next pass starts one with the new time.
TEST(AwakePass, StartAgainReplacesTheChild) {
  StayAwake a;
  ASSERT_TRUE(a.h.call("awake_start", {{"seconds", 60}}).ok);
  a.pass();
  auto first = a.child();
  ASSERT_TRUE(first);
  ASSERT_TRUE(a.h.call("awake_start", {{"seconds", 600}}).ok);
  EXPECT_FALSE(a.child());
  EXPECT_FALSE(running(*first));
  a.pass();
  auto second = a.child();
  ASSERT_TRUE(second);
  EXPECT_EQ(command_line(*second), (std::vector<std::string>{testing::power_system().caffeinate, "-i", "-t", "600",
                                                              "-w", std::to_string(getpid())}));
}

TEST(AwakePass, ShutdownEndsTheChild) {
  StayAwake a;
  ASSERT_TRUE(a.h.call("awake_start", {{"seconds", nullptr}}).ok);
  a.pass();
  auto child = a.child();
  ASSERT_TRUE(child);
  auto events = a.events().size();
  awake::shutdown(a.h.app());
  EXPECT_FALSE(running(*child));
  EXPECT_FALSE(a.session());
  EXPECT_EQ(a.events().size(), events);  // nothing published on the way out
}

// The lid hold in the pass, on the fake sudo, pmset and pkgutil programs: the installer record is
// there, sudo runs pmset, and pmset keeps "disablesleep" in a state file that the fake root
// service reads back.
struct FakeLid {
  fs::path dir;
  std::shared_ptr<std::atomic<bool>> closed = std::make_shared<std::atomic<bool>>(false);

  FakeLid() {
    char pattern[] = "/tmp/vemlo-awake-XXXXXX";
    dir = ::mkdtemp(pattern);
    lid::fakes::write_programs(dir);
  }
  ~FakeLid() { fs::remove_all(dir); }

  std::string state() { return lid::fakes::read(dir / "state"); }
  int blanks() {
    std::istringstream log(lid::fakes::read(dir / "pmset.log"));
    int count = 0;
    for (std::string line; std::getline(log, line);) count += line == "displaysleepnow";
    return count;
  }
  lid::System system() {
    auto s = lid::fakes::system(dir, closed);
    s.caffeinate = power_system().caffeinate;
    s.wait_limit = 10s;
    return s;
  }
  platform::Environment environment() { return platform::Environment::of({{"HOME", (dir / "home").string()}}); }
  fs::path marker() { return dir / "home/.local/share/com.quenlark.vemlo.desktop/closed-display"; }
};

TEST(AwakePass, TheLidHoldFollowsTheSession) {
  FakeLid fake;
  StayAwake a(fake.system(), fake.environment());
  EXPECT_FALSE(a.record().lid_offered);  // the first record waits for the first pass
  a.h.shell().screens().set({platform::Screen{.name = "Laptop", .builtin = true}});
  ASSERT_TRUE(a.h.call("awake_start", {{"seconds", nullptr}}).ok);
  a.pass();
  auto state = a.record();
  EXPECT_TRUE(state.active);
  EXPECT_TRUE(state.lid_offered);
  EXPECT_EQ(state.lid, "held");
  EXPECT_EQ(fake.state(), "1");
  EXPECT_TRUE(fs::exists(fake.marker()));

  // The display sleeps once per closing of the lid, and only with no other display online.
  fake.closed->store(true);
  a.pass();
  a.pass();
  EXPECT_EQ(fake.blanks(), 1);
  fake.closed->store(false);
  a.pass();
  a.h.shell().screens().set({platform::Screen{.name = "Laptop", .builtin = true},
                             platform::Screen{.name = "Monitor", .builtin = false}});
  fake.closed->store(true);
  a.pass();
  EXPECT_EQ(fake.blanks(), 1);
  a.h.shell().screens().set({platform::Screen{.name = "Laptop", .builtin = true}});
  a.pass();
  EXPECT_EQ(fake.blanks(), 2);

  ASSERT_TRUE(a.h.call("awake_pause").ok);
  a.pass();
  EXPECT_EQ(a.record().lid, std::nullopt);
  EXPECT_EQ(fake.state(), "0");
  EXPECT_FALSE(fs::exists(fake.marker()));
}

// While the lid hold's programs run, the pass does not hold the session's lock: a command from
// the page is answered at once even when sudo hangs.
TEST(AwakePass, CommandsDoNotWaitForTheLidPrograms) {
  FakeLid fake;
  StayAwake a(fake.system(), fake.environment());
  ASSERT_TRUE(a.h.call("awake_start", {{"seconds", nullptr}}).ok);
  std::ofstream(fake.dir / "sudo-waits").flush();
  std::atomic<bool> done{false};
  std::thread pass([&] {
    a.pass();
    done = true;
  });
  ASSERT_TRUE(eventually([&] { return fs::exists(fake.dir / "sudo-waiting"); }));
  auto answer = a.h.call("awake_pause");
  EXPECT_TRUE(answer.ok);
  EXPECT_FALSE(done.load()) << "the pause waited for sudo";
  std::ofstream(fake.dir / "sudo-go").flush();
  pass.join();
  fs::remove(fake.dir / "sudo-waits");
  a.pass();  // the pause's pass gives sleep back
  EXPECT_EQ(a.record().lid, std::nullopt);
  EXPECT_TRUE(a.record().paused);
  EXPECT_EQ(fake.state(), "0");
}

// Wakes that arrive while a pass runs make one more pass, not one each.
TEST(PowerWorker, FoldsTheWakesOfAPass) {
  auto channel = std::make_shared<lid::Channel>();
  std::mutex mu;
  std::condition_variable cv;
  int passes = 0;
  bool open = false;
  std::thread(lid::reconcile_worker, channel, [&] {
    std::unique_lock lock(mu);
    ++passes;
    cv.notify_all();
    cv.wait_for(lock, 5s, [&] { return open; });
  }).detach();
  channel->send();
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return passes == 1; }));
  }
  for (int k = 0; k < 5; ++k) channel->send();
  EXPECT_EQ(channel->queued(), 5u);
  {
    std::lock_guard lock(mu);
    open = true;
  }
  cv.notify_all();
  std::unique_lock lock(mu);
  EXPECT_TRUE(cv.wait_for(lock, 5s, [&] { return passes == 2; }));
  lock.unlock();
  std::this_thread::sleep_for(100ms);  // room for a wrong third pass
  lock.lock();
  EXPECT_EQ(passes, 2);
  EXPECT_EQ(channel->queued(), 0u);
}

}  // namespace
}  // namespace vemlo::menubar
