// vemlo-keep-awake as a process: a private dbus-daemon stands in for the system bus and
// vemlo-fake-login1 for logind, reporting every Inhibit call and when its hold is released.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "child.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string NOTICE = "vemlo-keep-awake: no logind inhibitor here, so nothing holds the system awake: ";
const std::string INHIBIT = "inhibit\tidle:sleep\tVemlo\tStay Awake\tblock";

using Proc = support::testing::Child;
using support::testing::Start;
using support::testing::start;

// A private message bus standing in for the system bus.
struct Bus {
  Proc daemon;
  std::string address;
};

void start_bus(Bus& bus) {
  const int rc = start(bus.daemon, {{"dbus-daemon", "--session", "--nofork", "--print-address"}, {}, true, false});
  ASSERT_EQ(rc, 0) << "dbus-daemon is missing (install the dbus package): " << std::strerror(rc);
  const auto address = bus.daemon.line(10s);
  ASSERT_TRUE(address && !address->empty()) << "dbus-daemon printed no address";
  bus.address = *address;
}

void start_login1(Proc& login1, const Bus& bus, bool refuse = false) {
  Start s{{FAKE_LOGIN1, bus.address}, {}, true, false};
  if (refuse) s.argv.emplace_back("--refuse");
  ASSERT_EQ(start(login1, s), 0);
  ASSERT_EQ(login1.line(10s), "ready") << "the fake logind did not take its name";
}

std::vector<std::string> keep_awake(std::vector<std::string> flags) {
  flags.insert(flags.begin(), KEEP_AWAKE);
  return flags;
}

class KeepAwakeHold : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start_bus(bus_));
    ASSERT_NO_FATAL_FAILURE(start_login1(login1_, bus_));
  }
  // Runs the program against the private bus and waits for its Inhibit call.
  void run(Proc& proc, std::vector<std::string> flags) {
    ASSERT_EQ(start(proc, {keep_awake(std::move(flags)), bus_.address, false, true}), 0);
    ASSERT_EQ(login1_.line(10s), INHIBIT);
  }
  void expect_released() { EXPECT_EQ(login1_.line(2s), "released") << "the hold was not released"; }

  Bus bus_;
  Proc login1_;
};

TEST_F(KeepAwakeHold, AsksForAnIdleSleepBlockAndKeepsItWhileRunning) {
  Proc proc;
  ASSERT_NO_FATAL_FAILURE(run(proc, {"-i"}));
  EXPECT_EQ(login1_.line(700ms), std::nullopt) << "the hold ended early";
  EXPECT_EQ(proc.wait_for(0ms), std::nullopt) << "it ended without a reason";
  ASSERT_TRUE(proc.signal(SIGTERM)) << "it had ended already";
  EXPECT_EQ(proc.wait_for(2s), 0);
  expect_released();
  EXPECT_EQ(proc.all_err(), "");
}

TEST_F(KeepAwakeHold, LosingTheBusKeepsTheHold) {
  Proc proc;
  ASSERT_NO_FATAL_FAILURE(run(proc, {"-i", "-t", "60"}));
  bus_.daemon.stop();
  EXPECT_EQ(proc.wait_for(700ms), std::nullopt) << "it ended with the bus";
  EXPECT_EQ(login1_.line(0ms), std::nullopt) << "the hold ended with the bus";
  ASSERT_TRUE(proc.signal(SIGTERM)) << "it had ended already";
  EXPECT_EQ(proc.wait_for(2s), 0);
  expect_released();
}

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

TEST_F(KeepAwakeHold, LimitEndsItAfterThatManySeconds) {
  Proc proc;
  const auto begun = Clock::now();
  ASSERT_NO_FATAL_FAILURE(run(proc, {"-i", "-t", "1"}));
  EXPECT_EQ(login1_.line(500ms), std::nullopt) << "the hold ended early";
  EXPECT_EQ(proc.wait_for(4s), 0);
  const auto took = Clock::now() - begun;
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
  EXPECT_EQ(proc.wait_for(2s), 0);
  expect_released();
}

TEST_F(KeepAwakeHold, WatchedProcessAlreadyGoneEndsItWithoutAHold) {
  Proc gone;
  ASSERT_EQ(start(gone, {{"true"}, {}, false, false}), 0);
  const pid_t pid = gone.pid;
  ASSERT_EQ(gone.wait_for(5s), 0);
  Proc proc;
  ASSERT_EQ(start(proc, {keep_awake({"-i", "-w", std::to_string(pid)}), bus_.address, false, true}), 0);
  EXPECT_EQ(proc.wait_for(1s), 0);
  EXPECT_EQ(login1_.line(300ms), std::nullopt) << "it asked for a hold anyway";
}

TEST(KeepAwakeUsage, BadArgumentsGetOneUsageLineAndStatusTwo) {
  Proc proc;
  ASSERT_EQ(start(proc, {keep_awake({"-i", "-t", "soon"}), "unix:path=/nonexistent", false, true}), 0);
  EXPECT_EQ(proc.wait_for(2s), 2);
  EXPECT_EQ(proc.all_err(),
            "vemlo-keep-awake: -t needs a positive whole number of seconds, not \"soon\"; "
            "usage: vemlo-keep-awake -i [-t seconds] [-w pid]\n");
}

// Without logind it says so once and still keeps its limit.
enum class NoLogind { NoBus, NameMissing, CallRefused };

class KeepAwakeNoLogind : public ::testing::TestWithParam<NoLogind> {};

TEST_P(KeepAwakeNoLogind, SaysSoOnceAndRunsToItsLimit) {
  Bus bus;
  Proc login1;
  std::string address = "unix:path=/nonexistent";
  if (GetParam() != NoLogind::NoBus) {
    ASSERT_NO_FATAL_FAILURE(start_bus(bus));
    address = bus.address;
  }
  if (GetParam() == NoLogind::CallRefused) {
    ASSERT_NO_FATAL_FAILURE(start_login1(login1, bus, true));
  }

  Proc proc;
  const auto begun = Clock::now();
  ASSERT_EQ(start(proc, {keep_awake({"-i", "-t", "1"}), address, false, true}), 0);
  EXPECT_EQ(proc.wait_for(4s), 0);
  EXPECT_GE(Clock::now() - begun, 900ms) << "it did not keep running";
  const auto err = proc.all_err();
  EXPECT_EQ(err.rfind(NOTICE, 0), 0u) << err;
  EXPECT_GT(err.size(), NOTICE.size() + 1) << "no reason given: " << err;
  EXPECT_EQ(err.find('\n'), err.size() - 1) << "not exactly one line: " << err;
  if (GetParam() == NoLogind::CallRefused) {
    EXPECT_EQ(login1.line(1s), INHIBIT);
    EXPECT_NE(err.find("Permission denied"), std::string::npos) << err;
  }
}

std::string setup_name(const ::testing::TestParamInfo<NoLogind>& info) {
  switch (info.param) {
    case NoLogind::NoBus:
      return "NoBus";
    case NoLogind::NameMissing:
      return "NameMissing";
    case NoLogind::CallRefused:
      return "CallRefused";
  }
  return "";
}

INSTANTIATE_TEST_SUITE_P(Setups, KeepAwakeNoLogind,
                         ::testing::Values(NoLogind::NoBus, NoLogind::NameMissing, NoLogind::CallRefused), setup_name);

}  // namespace
