// vemlo-keep-awake as a process: private dbus-daemons stand in for the system and session buses,
// vemlo-fake-login1 for logind and vemlo-fake-power-manager for the desktop's power and session
// managers, each reporting every Inhibit call and when its hold ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "child.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The line give_up() prints starts with this, and the reasons follow it joined by "; ". Tests
// check it as a prefix, or add the one expected reason to get the whole text.
const std::string NOTICE = "vemlo-keep-awake: nothing holds the system awake: ";
// The fakes report with tabs between fields, here in the order of Inhibit's arguments. Matching
// the whole line means an ask for "idle:sleep" would fail as surely as no ask at all.
const std::string LOGIND = "inhibit\tidle\tVemlo\tStay Awake\tblock";
const std::string POWER_MANAGEMENT = "inhibit\torg.freedesktop.PowerManagement\tVemlo\tStay Awake";
// The 0 is the window id the program passes and the 8 is GNOME_INHIBIT_IDLE alone. One more flag
// in the call would change the number and fail the match.
const std::string SESSION_MANAGER = "inhibit\torg.gnome.SessionManager\tVemlo\t0\tStay Awake\t8";
// Well formed, but with no socket behind it, so connecting fails at once instead of running into a
// time limit.
const std::string NOWHERE = "unix:path=/nonexistent";

using Proc = support::testing::Child;
using support::testing::Start;
using support::testing::start;

// A private message bus.
struct Bus {
  Proc daemon;
  // Empty until start_bus() has read it from the daemon's output.
  std::string address;
};

// Being void lets it use ASSERT, which only leaves this function. Callers wrap it in
// ASSERT_NO_FATAL_FAILURE to stop as well.
void start_bus(Bus& bus, std::vector<std::string> extra = {}) {
  // --nofork keeps the daemon our direct child, so stopping the child ends the bus. The session
  // configuration serves for the system bus too: it lets an ordinary user own
  // org.freedesktop.login1, which a real system bus's policy would refuse.
  Start s{{"dbus-daemon", "--session", "--nofork", "--print-address"}, {}, true, false};
  s.argv.insert(s.argv.end(), extra.begin(), extra.end());
  const int rc = start(bus.daemon, s);
  ASSERT_EQ(rc, 0) << "dbus-daemon is missing (install the dbus package): " << std::strerror(rc);
  const auto address = bus.daemon.line(10s);
  ASSERT_TRUE(address && !address->empty()) << "dbus-daemon printed no address";
  bus.address = *address;
}

// Needs a bus that start_bus() has filled in. Waiting for "ready" keeps the program from asking
// before the name is owned, and leaves the first Inhibit report as the next line to read.
void start_login1(Proc& login1, const Bus& bus, bool refuse = false) {
  Start s{{FAKE_LOGIN1, bus.address}, {}, true, false};
  if (refuse) s.argv.emplace_back("--refuse");
  ASSERT_EQ(start(login1, s), 0);
  ASSERT_EQ(login1.line(10s), "ready") << "the fake logind did not take its name";
}

// The flags choose which of the two names the fake serves, and "--refuse" makes it turn asks down.
// As with logind, "ready" is consumed here so that later reads see only reports.
void start_manager(Proc& manager, const Bus& bus, std::vector<std::string> flags) {
  Start s{{FAKE_POWER_MANAGER, bus.address}, {}, true, false};
  s.argv.insert(s.argv.end(), flags.begin(), flags.end());
  ASSERT_EQ(start(manager, s), 0);
  ASSERT_EQ(manager.line(10s), "ready") << "the fake power manager did not take its names";
}

// The program with the system bus at `system` and the session bus at `session` (nothing: no
// session bus in its environment at all, and no runtime folder holding one).
Start keep_awake(std::vector<std::string> flags, const std::string& system, std::optional<std::string> session) {
  // env sets up the variables and then becomes the program by exec, so the child's pid is the
  // program's own and signals sent to it arrive there.
  std::vector<std::string> argv{"env"};
  if (session) {
    argv.push_back("DBUS_SESSION_BUS_ADDRESS=" + *session);
  } else {
    // Both are needed: with the address unset, the program looks for a socket named "bus" in
    // XDG_RUNTIME_DIR, and on a desktop that would be the developer's real session bus. "-u" has
    // to come before the first assignment, where env stops reading options.
    argv.insert(argv.end(), {"-u", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR=/nonexistent"});
  }
  argv.emplace_back(KEEP_AWAKE);
  argv.insert(argv.end(), flags.begin(), flags.end());
  return Start{argv, system, false, true};
}

// What the buses offer.
enum class Logind { Missing, Holds, Refuses };
// One row of the table below: what to start, and what should come of it. `logind` counts only with
// `system_bus`, and `manager` only with `session_bus`.
struct Offer {
  const char* name;
  bool system_bus;
  Logind logind;
  bool session_bus;
  std::vector<std::string> manager;  // the fake power manager's flags; empty: nobody on the session bus
  // Written out rather than worked out by the test. It is true when logind holds or when a manager
  // runs without "--refuse".
  bool holds;                        // something can be held
};

// NoBusAtAll and NobodyOnEitherBus fail in different places: the first has nothing to connect to,
// while the second connects and then has each Inhibit call fail. LogindRefusesSessionManagerHolds
// shows that one refusal does not end the program while another inhibitor holds.
const Offer OFFERS[] = {
    {"LogindOnly", true, Logind::Holds, false, {}, true},
    {"LogindAndAnEmptySessionBus", true, Logind::Holds, true, {}, true},
    {"PowerManagerOnly", false, Logind::Missing, true, {"--power-management"}, true},
    {"SessionManagerOnly", false, Logind::Missing, true, {"--session-manager"}, true},
    {"LogindAndSessionManager", true, Logind::Holds, true, {"--session-manager"}, true},
    {"All", true, Logind::Holds, true, {"--power-management", "--session-manager"}, true},
    {"LogindRefusesSessionManagerHolds", true, Logind::Refuses, true, {"--session-manager"}, true},
    {"NoBusAtAll", false, Logind::Missing, false, {}, false},
    {"NobodyOnEitherBus", true, Logind::Missing, true, {}, false},
    {"EveryoneRefuses", true, Logind::Refuses, true, {"--power-management", "--session-manager", "--refuse"}, false},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Offer's namespace.
// Without it a failure would show the struct's raw bytes.
void PrintTo(const Offer& offer, std::ostream* out) { *out << offer.name; }

bool has(const std::vector<std::string>& flags, const char* flag) {
  return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

class KeepAwakeOffers : public ::testing::TestWithParam<Offer> {
 protected:
  // Each bus comes up before the service on it, and everything before the program. A fatal failure
  // here keeps the test body from running.
  void SetUp() override {
    const Offer& offer = GetParam();
    if (offer.system_bus) {
      ASSERT_NO_FATAL_FAILURE(start_bus(system_));
      if (offer.logind != Logind::Missing) {
        ASSERT_NO_FATAL_FAILURE(start_login1(login1_, system_, offer.logind == Logind::Refuses));
      }
    }
    if (offer.session_bus) {
      ASSERT_NO_FATAL_FAILURE(start_bus(session_));
      if (!offer.manager.empty()) {
        ASSERT_NO_FATAL_FAILURE(start_manager(manager_, session_, offer.manager));
      }
    }
  }
  // An address that leads nowhere, not an empty one: GLib falls back to the machine's own system
  // bus when it is given none.
  std::string system_address() { return GetParam().system_bus ? system_.address : NOWHERE; }
  std::optional<std::string> session_address() {
    return GetParam().session_bus ? std::optional(session_.address) : std::nullopt;
  }

  // Declared before the fakes that use them, so the fakes are destroyed first.
  Bus system_, session_;
  Proc login1_, manager_;
};

// Each inhibitor there is asked, for idle only; the program holds while anything does, and
// otherwise ends at once with status 1 and one line saying why.
TEST_P(KeepAwakeOffers, AsksEveryInhibitorForIdleOnly) {
  const Offer& offer = GetParam();
  Proc proc;
  // Taken before the start, so the time measured below includes the program's own start-up.
  const auto begun = Clock::now();
  ASSERT_EQ(start(proc, keep_awake({"-i", "-t", "60"}, system_address(), session_address())), 0);
  if (offer.logind != Logind::Missing) {
    EXPECT_EQ(login1_.line(5s), LOGIND);
  }
  if (has(offer.manager, "--power-management")) {
    // The order of these two reads is fixed: session_connected() asks the power manager first and
    // the session manager second.
    EXPECT_EQ(manager_.line(5s), POWER_MANAGEMENT);
  }
  if (has(offer.manager, "--session-manager")) {
    EXPECT_EQ(manager_.line(5s), SESSION_MANAGER);
  }
  if (login1_.pid > 0) {
    // Silence for 300 ms also means that no "released" came, so a hold just taken is still there.
    EXPECT_EQ(login1_.line(300ms), std::nullopt) << "a second ask of logind";
  }

  if (!offer.holds) {
    EXPECT_EQ(proc.wait_for(4s), 1);
    // The program's own last resort fires after ASK_LIMIT_MS + 500 = 2500 ms, which leaves a
    // second for start-up and a slow machine. When everyone refuses, it ends sooner, with the last
    // answer.
    EXPECT_LT(Clock::now() - begun, 3500ms) << "it did not give up within its own limit";
    const auto err = proc.all_err();
    EXPECT_EQ(err.rfind(NOTICE, 0), 0u) << err;
    // The first newline must be the last character. Empty output would pass here, as npos equals 0
    // - 1 in size_t, but the prefix check before it has already failed then.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "not exactly one line: " << err;
    EXPECT_NE(err.find("logind: "), std::string::npos) << err;
    // With a session bus each manager is named with its own refusal. Without one there is a single
    // entry, "session bus: none in this session".
    EXPECT_NE(err.find(offer.session_bus ? "org.gnome.SessionManager: " : "session bus: "), std::string::npos) << err;
    if (offer.logind == Logind::Refuses) {
      EXPECT_NE(err.find("Permission denied"), std::string::npos) << err;
    }
    return;
  }

  EXPECT_EQ(proc.wait_for(700ms), std::nullopt) << "it ended while holding: " << proc.all_err();
  if (login1_.pid > 0) {
    // A limit of 0 ms only looks at what has already arrived, and the wait before it gave a lost
    // hold time to show.
    EXPECT_EQ(login1_.line(0ms), std::nullopt) << "logind's hold ended early";
  }
  ASSERT_TRUE(proc.signal(SIGTERM)) << "it had ended already";
  EXPECT_EQ(proc.wait_for(3s), 0);
  if (offer.logind == Logind::Holds) {
    EXPECT_EQ(login1_.line(2s), "released");
  }
  // A manager that refused gave no cookie, so there is nothing to give back and no line to expect.
  if (manager_.pid > 0 && !has(offer.manager, "--refuse")) {
    if (has(offer.manager, "--power-management")) {
      // Same order as release_session()'s loop. "uninhibit" shows that the cookie was returned by
      // a call, not merely dropped with the connection.
      EXPECT_EQ(manager_.line(2s), "uninhibit\torg.freedesktop.PowerManagement");
    }
    if (has(offer.manager, "--session-manager")) {
      EXPECT_EQ(manager_.line(2s), "uninhibit\torg.gnome.SessionManager");
    }
  }
  // Refusals are collected but printed only by give_up(), so a run that holds something stays
  // silent even when logind turned it down.
  EXPECT_EQ(proc.all_err(), "");
}

// The row's name becomes part of the test's name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Offers, KeepAwakeOffers, ::testing::ValuesIn(OFFERS),
                         [](const auto& info) { return std::string(info.param.name); });

// Logind and both managers at once, for what ends a hold.
class KeepAwakeHold : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start_bus(system_));
    ASSERT_NO_FATAL_FAILURE(start_login1(login1_, system_));
    ASSERT_NO_FATAL_FAILURE(start_bus(session_));
    ASSERT_NO_FATAL_FAILURE(start_manager(manager_, session_, {"--power-management", "--session-manager"}));
  }
  // Runs the program against the private buses and waits for its asks.
  void run(Proc& proc, std::vector<std::string> flags) {
    // The three reads below use up the Inhibit reports, so the next line from either fake tells of
    // a hold's end. The fakes write to separate pipes, so it does not matter whether logind or the
    // managers were asked first.
    ASSERT_EQ(start(proc, keep_awake(std::move(flags), system_.address, session_.address)), 0);
    ASSERT_EQ(login1_.line(10s), LOGIND);
    ASSERT_EQ(manager_.line(10s), POWER_MANAGEMENT);
    ASSERT_EQ(manager_.line(10s), SESSION_MANAGER);
    // The managers print before they answer: a moment for the cookies to arrive.
    ASSERT_EQ(proc.wait_for(200ms), std::nullopt) << "it ended while holding";
  }
  // Every hold ended: given back, or dropped by the managers when we left the bus (`how`).
  void expect_released(const std::string& how = "uninhibit") {
    EXPECT_EQ(login1_.line(2s), "released") << "logind's hold was not released";
    EXPECT_EQ(manager_.line(2s), how + "\torg.freedesktop.PowerManagement");
    EXPECT_EQ(manager_.line(2s), how + "\torg.gnome.SessionManager");
  }

  Bus system_, session_;
  Proc login1_, manager_;
};

TEST_F(KeepAwakeHold, LosingTheSystemBusKeepsTheHolds) {
  Proc proc;
  ASSERT_NO_FATAL_FAILURE(run(proc, {"-i", "-t", "60"}));
  // The descriptor links the program and the fake logind directly, not through the daemon, so the
  // hold can outlast the bus. The program also has to have turned off GLib's exit-on-close for
  // this.
  system_.daemon.stop();
  EXPECT_EQ(proc.wait_for(700ms), std::nullopt) << "it ended with the bus";
  EXPECT_EQ(login1_.line(0ms), std::nullopt) << "the hold ended with the bus";
  ASSERT_TRUE(proc.signal(SIGTERM)) << "it had ended already";
  EXPECT_EQ(proc.wait_for(2s), 0);
  expect_released();
}

// The managers' cookies die with the session bus; logind's hold carries on alone.
TEST_F(KeepAwakeHold, LosingTheSessionBusKeepsLogindsHold) {
  Proc proc;
  ASSERT_NO_FATAL_FAILURE(run(proc, {"-i", "-t", "60"}));
  // The fake manager loses this bus too, so nothing is expected of it afterwards. On the way out
  // release_session() sees the closed connection and makes no calls.
  session_.daemon.stop();
  EXPECT_EQ(proc.wait_for(700ms), std::nullopt) << "it ended with the session bus";
  EXPECT_EQ(login1_.line(0ms), std::nullopt);
  ASSERT_TRUE(proc.signal(SIGTERM));
  EXPECT_EQ(proc.wait_for(2s), 0);
  EXPECT_EQ(login1_.line(2s), "released");
}

// With the session bus its only hold, losing that bus leaves nothing held: it says so and ends.
TEST(KeepAwakeSessionOnly, LosingTheSessionBusEndsItWithAnError) {
  Bus session;
  ASSERT_NO_FATAL_FAILURE(start_bus(session));
  Proc manager;
  ASSERT_NO_FATAL_FAILURE(start_manager(manager, session, {"--session-manager"}));
  Proc proc;
  // No -t and no -w: apart from a signal, only the loss of the bus can end this run.
  ASSERT_EQ(start(proc, keep_awake({"-i"}, NOWHERE, session.address)), 0);
  ASSERT_EQ(manager.line(5s), SESSION_MANAGER);
  // Besides checking the hold, this gives the cookie time to arrive. session_closed() gives up
  // with its own reason only once `told` is set, which takes an answered ask.
  EXPECT_EQ(proc.wait_for(500ms), std::nullopt);
  session.daemon.stop();
  EXPECT_EQ(proc.wait_for(3s), 1);
  // The whole text can be compared because session_closed() replaces the earlier refusals, so
  // logind's failed connection is not listed.
  EXPECT_EQ(proc.all_err(), NOTICE + "the session bus went away\n");
}

// Without DBUS_SESSION_BUS_ADDRESS the session bus is the one in the runtime folder.
TEST(KeepAwakeSessionOnly, FindsTheSessionBusInTheRuntimeFolder) {
  // mkdtemp() writes the real name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/vemlo-keep-awake-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path runtime = pattern;
  // Declared before the bus and the processes, so it is destroyed after them and the folder goes
  // last.
  struct Cleanup {
    fs::path dir;
    ~Cleanup() { fs::remove_all(dir); }
  } cleanup{runtime};
  Bus session;
  // The program looks for exactly this path, XDG_RUNTIME_DIR plus "/bus", and accepts it only if
  // it is a socket.
  ASSERT_NO_FATAL_FAILURE(start_bus(session, {"--address=unix:path=" + (runtime / "bus").string()}));
  Proc manager;
  ASSERT_NO_FATAL_FAILURE(start_manager(manager, session, {"--power-management"}));
  Proc proc;
  // Built by hand because keep_awake() without a session address points XDG_RUNTIME_DIR at a
  // folder that does not exist.
  ASSERT_EQ(start(proc, {{"env", "-u", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR=" + runtime.string(), KEEP_AWAKE,
                          "-i", "-t", "60"},
                         NOWHERE,
                         false,
                         true}),
            0);
  EXPECT_EQ(manager.line(5s), POWER_MANAGEMENT);
  EXPECT_EQ(proc.wait_for(500ms), std::nullopt) << proc.all_err();
  ASSERT_TRUE(proc.signal(SIGTERM));
  EXPECT_EQ(proc.wait_for(2s), 0);
  EXPECT_EQ(manager.line(2s), "uninhibit\torg.freedesktop.PowerManagement");
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// base beside the one from KeepAwakeHold.
class KeepAwakeSignal : public KeepAwakeHold, public ::testing::WithParamInterface<int> {};

TEST_P(KeepAwakeSignal, ReleasesAndEndsPromptlyWithStatusZero) {
  Proc proc;
  ASSERT_NO_FATAL_FAILURE(run(proc, {"-i", "-t", "60"}));
  const auto sent = Clock::now();
  ASSERT_TRUE(proc.signal(GetParam())) << "it had ended already";
  EXPECT_EQ(proc.wait_for(2s), 0);
  EXPECT_LT(Clock::now() - sent, 1s);
  expect_released();
}

INSTANTIATE_TEST_SUITE_P(Signals, KeepAwakeSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// Killed, it gives nothing back itself: logind sees the descriptor close, the managers see it
// leave the bus.
TEST_F(KeepAwakeHold, KilledItLeavesNothingHeld) {
  Proc proc;
  ASSERT_NO_FATAL_FAILURE(run(proc, {"-i"}));
  EXPECT_EQ(proc.wait_for(300ms), std::nullopt);
  // A killed process never reaches release_session(), so the managers report "vanished" instead of
  // "uninhibit".
  proc.stop();
  expect_released("vanished");
}

TEST_F(KeepAwakeHold, LimitEndsItAfterThatManySeconds) {
  Proc proc;
  const auto begun = Clock::now();
  ASSERT_NO_FATAL_FAILURE(run(proc, {"-i", "-t", "1"}));
  // The one-second limit is armed before the asks go out. run() has already waited 200 ms and this
  // adds 500, so about 300 ms are left for start-up and the asks; longer waits here would run into
  // the limit itself.
  EXPECT_EQ(login1_.line(500ms), std::nullopt) << "the hold ended early";
  EXPECT_EQ(proc.wait_for(4s), 0);
  const auto took = Clock::now() - begun;
  // Slightly under the full second, to allow for timer rounding. The upper bound catches a limit
  // that is counted wrongly or restarted.
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 3s);
  expect_released();
}

TEST_F(KeepAwakeHold, WatchedProcessEndingEndsIt) {
  Proc watched;
  ASSERT_EQ(start(watched, {{"sleep", "60"}, {}, false, false}), 0);
  Proc proc;
  ASSERT_NO_FATAL_FAILURE(run(proc, {"-w", std::to_string(watched.pid), "-i"}));
  EXPECT_EQ(proc.wait_for(700ms), std::nullopt) << "it ended while the watched process runs";
  watched.stop();
  // Long enough for the fallback without pidfd_open as well, which looks only every 500 ms.
  EXPECT_EQ(proc.wait_for(2s), 0);
  expect_released();
}

TEST_F(KeepAwakeHold, WatchedProcessAlreadyGoneEndsItWithoutAHold) {
  Proc gone;
  ASSERT_EQ(start(gone, {{"true"}, {}, false, false}), 0);
  // Copied before the wait, while `pid` surely names the child.
  const pid_t pid = gone.pid;
  // The child must be reaped, not just finished: a zombie still answers kill(pid, 0), and the
  // program would take it for running.
  ASSERT_EQ(gone.wait_for(5s), 0);
  Proc proc;
  ASSERT_EQ(start(proc, keep_awake({"-i", "-w", std::to_string(pid)}, system_.address, session_.address)), 0);
  EXPECT_EQ(proc.wait_for(1s), 0);
  EXPECT_EQ(login1_.line(300ms), std::nullopt) << "it asked logind anyway";
  // No further wait is needed, since the program has ended and logind's 300 ms have passed.
  EXPECT_EQ(manager_.line(0ms), std::nullopt) << "it asked a manager anyway";
}

TEST(KeepAwakeUsage, BadArgumentsGetOneUsageLineAndStatusTwo) {
  Proc proc;
  // Neither address is ever tried: main() returns 2 on a parse error before it touches a bus.
  ASSERT_EQ(start(proc, keep_awake({"-i", "-t", "soon"}, NOWHERE, NOWHERE)), 0);
  EXPECT_EQ(proc.wait_for(2s), 2);
  EXPECT_EQ(proc.all_err(),
            "vemlo-keep-awake: -t needs a positive whole number of seconds, not \"soon\"; "
            "usage: vemlo-keep-awake -i [-t seconds] [-w pid]\n");
}

// The fake logind takes what logind takes, so asking it for anything but idle would show.
TEST(KeepAwakeFakeLogind, RefusesWhatLogindRefuses) {
  Bus bus;
  ASSERT_NO_FATAL_FAILURE(start_bus(bus));
  Proc login1;
  ASSERT_NO_FATAL_FAILURE(start_login1(login1, bus));
  // `what` may list several kinds joined by colons. The accepted "idle:sleep" matters most: the
  // fake does not turn down a broader ask, so the program's tests can catch one only by comparing
  // the reported line.
  struct Case {
    const char* what;
    const char* mode;
    const char* error;  // nothing: a hold
  } cases[] = {
      {"idle", "block", nullptr},
      {"idle:sleep", "block", nullptr},
      {"sleep", "delay", nullptr},
      {"idle", "delay", "Unknown inhibitor mode"},
      {"idle", "hold", "Unknown inhibitor mode"},
      {"nap", "block", "Unknown inhibitor kind"},
      {"", "block", "Unknown inhibitor kind"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " " + c.mode);
    Proc call;
    ASSERT_EQ(start(call, {{"gdbus", "call", "--address", bus.address, "--dest", "org.freedesktop.login1",
                            "--object-path", "/org/freedesktop/login1", "--method",
                            "org.freedesktop.login1.Manager.Inhibit", c.what, "Vemlo", "test", c.mode},
                           {},
                           true,
                           true}),
              0);
    // gdbus ends with 1 when the call returns an error.
    EXPECT_EQ(call.wait_for(5s), c.error ? 1 : 0);
    const auto err = call.all_err();
    if (c.error) {
      EXPECT_NE(err.find(c.error), std::string::npos) << err;
    }
    // The fake reports a call before its outcome matters, so refused cases print this line too.
    EXPECT_EQ(login1.line(2s), std::string("inhibit\t") + c.what + "\tVemlo\ttest\t" + c.mode);
    if (!c.error) {
      // It must also be read here, or the next case would find it in place of its own report.
      EXPECT_EQ(login1.line(2s), "released");  // gdbus ends, and its descriptor with it
    }
  }
}

}  // namespace
