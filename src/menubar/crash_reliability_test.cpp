// Crash safety, 20 times in a row: a program holding Stay Awake's keep-awake child and the lid hold
// is killed with SIGKILL, and each time the system comes back by itself: logind's inhibitor is
// released (the child sees its watched pid end), sleep is turned back on and the marker removed
// (the lid guard sees its pipe close). A private dbus-daemon stands in for the system bus, the fake
// logind for logind, and fake sudo and pmset programs for the real ones.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "child.hpp"
#include "menubar/testing/lid_fakes.hpp"

namespace vemlo::menubar::lid {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int ROUNDS = 20;
constexpr auto ROUND_LIMIT = 5s;  // for each wait within a round

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = ROUND_LIMIT) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

// A process is gone once it has no /proc entry or is a zombie waiting for a reaper we are not.
bool ended(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  if (stat.empty()) return true;
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// Kills a process that is not our child, when it still is the one we mean.
void kill_stray(pid_t pid, const std::string& expected_in_cmdline) {
  if (pid <= 0) return;
  if (fakes::read("/proc/" + std::to_string(pid) + "/cmdline").find(expected_in_cmdline) == std::string::npos) return;
  ::kill(pid, SIGKILL);
}

using Proc = support::testing::Child;
using support::testing::start;

TEST(CrashSafety, KillingTheProgramTwentyTimesLeavesNothingHeld) {
  char tmpl[] = "/tmp/vemlo-crash-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  struct Cleanup {
    fs::path dir;
    ~Cleanup() { fs::remove_all(dir); }
  } cleanup{dir};
  fakes::write_programs(dir);

  Proc bus;
  ASSERT_EQ(start(bus, {{"dbus-daemon", "--session", "--nofork", "--print-address"}, std::nullopt, true}), 0)
      << "dbus-daemon is missing (install the dbus package)";
  const auto address = bus.line(10s);
  ASSERT_TRUE(address && !address->empty());
  Proc login1;
  ASSERT_EQ(start(login1, {{FAKE_LOGIN1, *address}, std::nullopt, true}), 0);
  ASSERT_EQ(login1.line(10s), "ready");

  const fs::path marker = dir / "app" / "closed-display";
  const fs::path report = dir / "report";
  auto slowest = Clock::duration::zero();
  for (int round = 1; round <= ROUNDS; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::ofstream(dir / "state") << "0";
    fs::remove(report);

    Proc holder;
    ASSERT_EQ(start(holder, {{CRASH_HOLDER, dir.string(), marker.string(), report.string(), KEEP_AWAKE}, *address}), 0);
    ASSERT_EQ(login1.line(ROUND_LIMIT), "inhibit\tidle\tVemlo\tStay Awake\tblock");
    const bool reported = eventually([&] { return fs::exists(report); });
    pid_t guard = 0, child = 0;
    std::ifstream(report) >> guard >> child;
    ASSERT_TRUE(reported && guard > 0 && child > 0) << "the holder never held both";
    EXPECT_EQ(fakes::read(dir / "state"), "1");
    EXPECT_TRUE(fs::exists(marker));

    const auto killed = Clock::now();
    ASSERT_EQ(::kill(holder.pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(holder.pid, &status, 0), holder.pid);
    holder.pid = -1;
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    EXPECT_EQ(login1.line(ROUND_LIMIT), "released") << "logind's inhibitor outlived the program";
    EXPECT_TRUE(eventually([&] { return fakes::read(dir / "state") == "0" && !fs::exists(marker); }))
        << "sleep: " << fakes::read(dir / "state") << ", marker " << (fs::exists(marker) ? "left" : "gone");
    EXPECT_TRUE(eventually([&] { return ended(child) && ended(guard); })) << "the keep-awake child or the guard ran on";
    slowest = std::max(slowest, Clock::now() - killed);

    kill_stray(child,
               "keep-awake");  // only when they failed to end by themselves
    kill_stray(guard, "vemlo-lid");
    if (HasFailure()) break;  // one broken round says it; the next would only repeat it
  }
  std::printf("[crash safety] %d rounds, slowest restore after SIGKILL %lld ms\n", ROUNDS,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()));
}

}  // namespace
}  // namespace vemlo::menubar::lid
