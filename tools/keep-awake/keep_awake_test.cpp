// vemlo-keep-awake as a process: a private dbus-daemon stands in for the system bus and
// vemlo-fake-login1 for logind, reporting every Inhibit call and when its hold is released.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "line_reader.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string NOTICE = "vemlo-keep-awake: no logind inhibitor here, so nothing holds the system awake: ";
const std::string INHIBIT = "inhibit\tidle:sleep\tVemlo\tStay Awake\tblock";

// A child we started; killed and reaped when the test is done with it, whatever happened.
struct Proc {
  pid_t pid = -1;
  int out = -1;  // its stdout, when captured
  int err = -1;  // its stderr, when captured
  support::testing::LineReader reader_;  // its stdout, a line at a time

  Proc() = default;
  Proc(const Proc&) = delete;
  Proc& operator=(const Proc&) = delete;
  ~Proc() {
    stop();
    if (out >= 0) close(out);
    if (err >= 0) close(err);
  }
  void stop() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }
  // Never kill(-1, ...): that would signal every process we may signal.
  void signal(int sig) {
    if (pid > 0)
      kill(pid, sig);
    else
      ADD_FAILURE() << "signal " << sig << " for a process that has already ended";
  }
  // The exit status, or nothing if it is still running after `limit` (or ended by a signal: -1).
  std::optional<int> wait_for(std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    for (;;) {
      int status = 0;
      const pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (Clock::now() >= end) return std::nullopt;
      std::this_thread::sleep_for(10ms);
    }
  }
  // The next line of stdout, or nothing if none comes within `limit`.
  std::optional<std::string> line(std::chrono::milliseconds limit) {
    reader_.fd = out;
    return reader_.next(limit);
  }
  // All of stderr up to its end (call once the process has ended).
  std::string all_err() {
    std::string text;
    char chunk[512];
    ssize_t n;
    while ((n = read(err, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(n));
    return text;
  }
};

struct Start {
  std::vector<std::string> argv;
  std::optional<std::string> system_bus;  // DBUS_SYSTEM_BUS_ADDRESS for the child
  bool capture_out = false;
  bool capture_err = false;
};

// posix_spawnp's error (0 when started).
int start(Proc& proc, const Start& s) {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "DBUS_SYSTEM_BUS_ADDRESS=", 24) != 0) env_strings.emplace_back(*e);
  if (s.system_bus) env_strings.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + *s.system_bus);
  std::vector<char*> envp, argv;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = s.argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int out[2] = {-1, -1}, err[2] = {-1, -1};
  if (s.capture_out) {
    if (pipe2(out, O_CLOEXEC) != 0) return errno;
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  }
  if (s.capture_err) {
    if (pipe2(err, O_CLOEXEC) != 0) return errno;
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  }
  const int rc = posix_spawnp(&proc.pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) proc.pid = -1;
  for (int fd : {out[1], err[1]})
    if (fd >= 0) close(fd);
  proc.out = out[0];
  proc.err = err[0];
  return rc;
}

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
  proc.signal(SIGTERM);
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
  proc.signal(SIGTERM);
  EXPECT_EQ(proc.wait_for(2s), 0);
  expect_released();
}

class KeepAwakeSignal : public KeepAwakeHold, public ::testing::WithParamInterface<int> {};

TEST_P(KeepAwakeSignal, ReleasesAndEndsPromptlyWithStatusZero) {
  Proc proc;
  ASSERT_NO_FATAL_FAILURE(run(proc, {"-i", "-t", "60"}));
  const auto sent = Clock::now();
  proc.signal(GetParam());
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
