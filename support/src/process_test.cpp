#include "support/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace support::process {
namespace {

namespace fs = std::filesystem;

class ProcessSpawn : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vemlo-process-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs a constant sh script with `args` as $1...; $0 names a scratch file. Its exit status.
  int run_sh(const std::string& script, std::vector<std::string> args = {}, Stdio io = Stdio::Inherit) {
    args.insert(args.begin(), {"-c", script, out()});
    auto child = spawn({"/bin/sh", args, io, io, io});
    EXPECT_TRUE(child.ok()) << child.error();
    return child ? wait(*child) : -2;
  }

  std::string out() const { return (dir_ / "out").string(); }
  std::string read_out() const {
    std::ifstream in(out());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
};

TEST_F(ProcessSpawn, PassesArgumentsAsIsAndReturnsTheExitStatus) {
  EXPECT_EQ(run_sh("printf '%s|' \"$@\" > \"$0\"; exit 7", {"a b", "'c'", "$HOME", ";true"}), 7);
  EXPECT_EQ(read_out(), "a b|'c'|$HOME|;true|");
}

TEST_F(ProcessSpawn, AnAbnormalEndWaitsAsMinusOne) { EXPECT_EQ(run_sh("kill -9 $$"), -1); }

TEST_F(ProcessSpawn, FailuresReadAsTheSystemsDescription) {
  const fs::path plain = dir_ / "plain";
  std::ofstream(plain) << "#!/bin/sh\nexit 0\n";
  chmod(plain.c_str(), 0644);
  struct Case {
    std::string program;
    const char* text;
  };
  const Case cases[] = {
      {(dir_ / "missing").string(), "No such file or directory"},
      {"", "No such file or directory"},
      {"sh", "No such file or directory"},  // a bare name is never searched for
      {dir_.string(), "Permission denied"},
      {plain.string(), "Permission denied"},
  };
  for (const auto& c : cases) {
    const auto r = spawn({c.program, {"daemon", "start"}});
    ASSERT_FALSE(r.ok()) << c.program;
    EXPECT_EQ(r.error(), c.text) << c.program;
  }
}

// A script writing where the shell's own descriptors point. They are read in a command
// substitution, so no redirection gets in the way ($$ stays the shell itself).
std::string show_fds(const std::string& fds) {
  return "a=\"$(for n in " + fds + "; do readlink /proc/$$/fd/$n; done)\"; printf '%s\\n' \"$a\" > \"$0\"";
}

TEST_F(ProcessSpawn, NullStreamsAreTheNullDevice) {
  ASSERT_EQ(run_sh(show_fds("0 1 2"), {}, Stdio::Null), 0);
  EXPECT_EQ(read_out(), "/dev/null\n/dev/null\n/dev/null\n");

  char mine[PATH_MAX] = {};
  ASSERT_GT(readlink("/proc/self/fd/2", mine, sizeof mine - 1), 0);
  ASSERT_EQ(run_sh(show_fds("2")), 0);
  EXPECT_EQ(read_out(), std::string(mine) + "\n");
}

TEST_F(ProcessSpawn, NoDescriptorOfOursReachesTheChild) {
  const int low = open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(low, 3);
  const int high = dup2(low, 200);
  ASSERT_EQ(high, 200);
  const std::string check = "[ -e /proc/$$/fd/" + std::to_string(low) + " ] && exit 3; [ -e /proc/$$/fd/200 ] && exit 4; exit 0";
  EXPECT_EQ(run_sh(check), 0);
  close(low);
  close(high);
}

TEST_F(ProcessSpawn, SignalMaskAndDispositionsStartClean) {
  sigset_t usr1;
  sigset_t old_mask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr1, &old_mask), 0);
  struct sigaction ignore = {};
  struct sigaction old_action = {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGUSR2, &ignore, &old_action), 0);

  const int rc = run_sh("grep -E '^Sig(Blk|Ign)' /proc/$$/status > \"$0\"");

  sigaction(SIGUSR2, &old_action, nullptr);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ASSERT_EQ(rc, 0);
  unsigned long long blocked = ~0ull;
  unsigned long long ignored = ~0ull;
  std::istringstream lines(read_out());
  std::string name;
  std::string hex;
  while (lines >> name >> hex) {
    (name == "SigBlk:" ? blocked : ignored) = std::stoull(hex, nullptr, 16);
  }
  EXPECT_EQ(blocked & (1ull << (SIGUSR1 - 1)), 0u) << read_out();
  EXPECT_EQ(ignored & (1ull << (SIGUSR2 - 1)), 0u) << read_out();
}

void on_alarm(int) {}

TEST_F(ProcessSpawn, WaitSurvivesInterruptions) {
  struct sigaction action = {};
  struct sigaction old_action = {};
  action.sa_handler = on_alarm;  // no SA_RESTART: waitpid sees EINTR
  ASSERT_EQ(sigaction(SIGALRM, &action, &old_action), 0);
  itimerval every_10ms = {{0, 10000}, {0, 10000}};
  setitimer(ITIMER_REAL, &every_10ms, nullptr);

  const int rc = run_sh("sleep 0.2; exit 5");

  itimerval off = {};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &old_action, nullptr);
  EXPECT_EQ(rc, 5);
}

TEST(ProcessWait, ANonChildIsMinusOne) {
  EXPECT_EQ(wait(Child{}), -1);
  EXPECT_EQ(wait(Child{getpid()}), -1);
}

}  // namespace
}  // namespace support::process
