// The lid hold in real time: a hung program is cut off at the limit, and when the program holding
// sleep off is killed, its guard turns sleep back on by itself.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "menubar/lid.hpp"
#include "menubar/testing/lid_fakes.hpp"

namespace vemlo::menubar::lid {
namespace {

namespace fs = std::filesystem;
namespace process = support::process;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Polls `done` for at most 5 s.
bool eventually(const std::function<bool()>& done) {
  const auto deadline = steady_clock::now() + std::chrono::seconds(5);
  while (steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return done();
}

// Kills a process that is not our child (so not ours to reap), when it still is the one we mean.
void kill_stray(pid_t pid, const std::string& expected_in_cmdline) {
  if (pid <= 0) return;
  const std::string cmdline = fakes::read("/proc/" + std::to_string(pid) + "/cmdline");
  if (cmdline.find(expected_in_cmdline) == std::string::npos) return;
  ::kill(pid, SIGKILL);
}

class LidSlow : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vemlo-lid-slow-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fakes::write_programs(dir_);
    std::ofstream(dir_ / "state") << "0";
    system_ = fakes::system(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string state() const { return fakes::read(dir_ / "state"); }

  fs::path dir_;
  System system_;
};

TEST_F(LidSlow, AHungSudoIsKilledAtTheWaitLimit) {
  std::ofstream(dir_ / "sudo-hangs").flush();
  system_.wait_limit = milliseconds(300);
  const auto start = steady_clock::now();
  EXPECT_FALSE(set(system_, true));
  const auto took = steady_clock::now() - start;
  EXPECT_GE(took, milliseconds(300));
  EXPECT_LT(took, milliseconds(3000));

  Hold hold{.marker_path = dir_ / "closed-display"};
  EXPECT_EQ(keep(system_, hold), LidState::Refused);  // the guard armed, then killed
  EXPECT_FALSE(hold.guard);
  EXPECT_FALSE(fs::exists(dir_ / "closed-display"));
}

TEST_F(LidSlow, AKilledHolderStillGetsSleepTurnedBackOn) {
  for (const bool grandchild : {false, true}) {
    SCOPED_TRACE(grandchild ? "with a grandchild started by plain fork and exec" : "alone");
    std::ofstream(dir_ / "state") << "0";
    const fs::path marker = dir_ / "app" / "closed-display";
    const fs::path report = dir_ / "report";
    fs::remove(report);
    std::vector<std::string> args = {dir_.string(), marker.string(), report.string()};
    if (grandchild) args.push_back("--grandchild");
    auto holder =
        process::spawn({LID_HOLDER, args, process::Stdio::Null, process::Stdio::Inherit, process::Stdio::Inherit});
    ASSERT_TRUE(holder.ok()) << holder.error();
    ASSERT_GT(holder->pid, 0);

    const bool reported = eventually([&] { return fs::exists(report); });
    pid_t guard = 0;
    pid_t sleeper = 0;
    std::ifstream(report) >> guard >> sleeper;
    if (!reported || guard <= 0) {
      (void)process::kill(*holder);
      (void)process::wait_for(*holder, milliseconds(5000));
      FAIL() << "the holder never held the lid";
    }
    EXPECT_EQ(state(), "1");
    EXPECT_TRUE(fs::exists(marker));
    if (grandchild) {
      EXPECT_GT(sleeper, 0);
    }

    EXPECT_TRUE(process::kill(*holder).ok());
    EXPECT_EQ(process::wait_for(*holder, milliseconds(5000)), -1);

    EXPECT_TRUE(eventually([&] { return state() == "0" && !fs::exists(marker); }))
        << "sleep: " << state() << ", marker " << (fs::exists(marker) ? "left" : "gone");
    if (grandchild) {
      // It must still be there, holding whatever it inherited, for the pass above to mean anything.
      if (sleeper > 0) {
        EXPECT_EQ(::kill(sleeper, 0), 0) << "the grandchild ended early";
      }
      kill_stray(sleeper, "sleep");
    }
    kill_stray(guard, "vemlo-lid");  // only when it failed to end by itself
  }
}

}  // namespace
}  // namespace vemlo::menubar::lid
