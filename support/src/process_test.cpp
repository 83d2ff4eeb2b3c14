#include "support/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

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

TEST_F(ProcessSpawn, AWithheldVariableStaysOutOfTheChildAndTheRestGoesIn) {
  ASSERT_EQ(setenv("VEMLO_TEST_OWN", "ours", 1), 0);
  ASSERT_EQ(setenv("VEMLO_TEST_OWNER", "theirs", 1), 0);
  ASSERT_EQ(setenv("VEMLO_TEST_PASSED", "on", 1), 0);
  withhold_from_children("VEMLO_TEST_OWN");
  EXPECT_EQ(run_sh("printf '%s|%s|%s' \"${VEMLO_TEST_OWN-unset}\" \"$VEMLO_TEST_OWNER\" \"$VEMLO_TEST_PASSED\" > \"$0\""), 0);
  // Only the whole name: a longer name that starts with it still goes.
  EXPECT_EQ(read_out(), "unset|theirs|on");
  EXPECT_STREQ(std::getenv("VEMLO_TEST_OWN"), "ours");  // this process keeps it
  unsetenv("VEMLO_TEST_OWN");
  unsetenv("VEMLO_TEST_OWNER");
  unsetenv("VEMLO_TEST_PASSED");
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

// The spawned program itself copies its own status: no shell in between, whose own blocking
// around its forks would show in what it reads.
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

  auto child = spawn({"/bin/cp", {"--", "/proc/self/status", out()}});

  sigaction(SIGUSR2, &old_action, nullptr);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ASSERT_TRUE(child.ok()) << child.error();
  const pid_t pid = child->pid;
  ASSERT_EQ(wait(*child), 0);
  long long read_by = -1;
  unsigned long long blocked = ~0ull;
  unsigned long long ignored = ~0ull;
  std::istringstream lines(read_out());
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string name;
    std::string value;
    fields >> name >> value;
    if (name == "Pid:") read_by = std::stoll(value);
    if (name == "SigBlk:") blocked = std::stoull(value, nullptr, 16);
    if (name == "SigIgn:") ignored = std::stoull(value, nullptr, 16);
  }
  ASSERT_EQ(read_by, pid) << "the status read is not the spawned child's";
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

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A child that reads one line from a pipe of ours and exits with 3 when it got "go", 4 at end of
// input. It cannot end on its own.
Child reader() {
  auto child = spawn({"/bin/sh", {"-c", "read -r x && [ \"$x\" = go ] && exit 3; exit 4"}, Stdio::Pipe});
  EXPECT_TRUE(child.ok()) << child.error();
  return child ? *child : Child{};
}

// Polls until the child ends, for at most 5 s; its status, or nullopt when it did not end.
std::optional<int> poll_until_ended(Child child) {
  const auto deadline = steady_clock::now() + std::chrono::seconds(5);
  while (steady_clock::now() < deadline) {
    auto r = try_wait(child);
    if (!r.ok()) return std::nullopt;
    if (r->has_value()) return **r;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return std::nullopt;
}

TEST(ProcessPipe, TheChildReadsWhatWeWriteAndEndOfFileWhenWeClose) {
  struct Case {
    const char* written;
    int status;
  };
  for (const Case c : {Case{"go\n", 3}, Case{"", 4}}) {
    Child child = reader();
    ASSERT_GT(child.pid, 0);
    ASSERT_GE(child.input, 0);
    const auto running = try_wait(child);
    ASSERT_TRUE(running.ok()) << running.error();
    EXPECT_FALSE(running->has_value()) << "ended before its input did";
    const std::string line = c.written;
    ASSERT_EQ(write(child.input, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    close_input(child);
    EXPECT_EQ(child.input, -1);
    EXPECT_EQ(poll_until_ended(child), c.status) << c.written;
    const auto again = try_wait(child);  // reaped: no longer ours to poll
    EXPECT_FALSE(again.ok());
  }
}

int open_descriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n - 1;  // the iterator's own
}

// Only the write end stays with us, and it is closed on exec: a program we start by any other
// way than spawn (a plain fork and exec) does not hold it, so it cannot keep the child's input
// open after we end.
TEST(ProcessPipe, OnlyTheWriteEndStaysAndNoLaterProgramInheritsIt) {
  const int before = open_descriptors();
  Child child = reader();
  ASSERT_GT(child.pid, 0);
  EXPECT_EQ(open_descriptors(), before + 1);
  EXPECT_NE(fcntl(child.input, F_GETFD) & FD_CLOEXEC, 0);

  const std::string check = "[ -e /proc/$$/fd/" + std::to_string(child.input) + " ] && exit 9; exit 0";
  const pid_t other = fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    execl("/bin/sh", "sh", "-c", check.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  EXPECT_EQ(wait_for(Child{other}, milliseconds(5000)), 0);

  close_input(child);
  EXPECT_EQ(wait_for(child, milliseconds(5000)), 4);
}

TEST(ProcessPipe, OnlyStandardInputCanBeAPipe) {
  EXPECT_FALSE(spawn({"/bin/true", {}, Stdio::Null, Stdio::Pipe}).ok());
  EXPECT_FALSE(spawn({"/bin/true", {}, Stdio::Null, Stdio::Null, Stdio::Pipe}).ok());
}

TEST(ProcessWaitFor, AnswersTheStatusAsSoonAsTheChildEndsAndKillsAHungOneAtTheLimit) {
  struct Case {
    std::vector<std::string> argv;
    milliseconds limit;
    int status;
  };
  const Case cases[] = {
      {{"/bin/sh", "-c", "exit 7"}, milliseconds(5000), 7},
      {{"/bin/sh", "-c", "sleep 0.2; exit 2"}, milliseconds(5000), 2},
      {{"/bin/sh", "-c", "kill -9 $$"}, milliseconds(5000), -1},
      {{"/bin/sleep", "30"}, milliseconds(300), -1},
  };
  for (const auto& c : cases) {
    auto child = spawn({c.argv[0], {c.argv.begin() + 1, c.argv.end()}, Stdio::Null, Stdio::Null, Stdio::Null});
    ASSERT_TRUE(child.ok()) << child.error();
    const auto start = steady_clock::now();
    EXPECT_EQ(wait_for(*child, c.limit), c.status) << c.argv.back();
    const auto took = steady_clock::now() - start;
    // Never the whole limit for a child that ended earlier, never much past it for a hung one.
    EXPECT_LT(took, std::min<steady_clock::duration>(c.limit, milliseconds(3000)) + milliseconds(2000))
        << c.argv.back();
    int status = 0;
    EXPECT_EQ(waitpid(child->pid, &status, WNOHANG), -1) << "left unreaped: " << c.argv.back();
  }
}

TEST(ProcessWaitFor, AHungChildHasItsWholeLimitThenIsKilled) {
  auto child = spawn({"/bin/sleep", {"30"}});
  ASSERT_TRUE(child.ok()) << child.error();
  const auto start = steady_clock::now();
  EXPECT_EQ(wait_for(*child, milliseconds(300)), -1);
  const auto took = steady_clock::now() - start;
  EXPECT_GE(took, milliseconds(300));
  EXPECT_LT(took, milliseconds(3000));
}

// A pid of 0 or below means "any child" (or any in the process group) to waitpid: such a handle
// is refused and the real child is left for its owner.
TEST(ProcessWaitFor, NoPidBelowOneIsWaitedOn) {
  auto other = spawn({"/bin/sh", {"-c", "exit 5"}});
  ASSERT_TRUE(other.ok()) << other.error();
  siginfo_t info = {};  // until it has ended, without reaping it
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(other->pid), &info, WEXITED | WNOWAIT), 0);

  for (const pid_t pid : {0, -1}) {
    EXPECT_EQ(wait_for(Child{pid}, milliseconds(100)), -1);
    EXPECT_FALSE(try_wait(Child{pid}).ok());
    EXPECT_EQ(wait(Child{pid}), -1);
  }
  EXPECT_EQ(wait(*other), 5) << "reaped through a pid that was not its own";
}

TEST(ProcessKill, KillsTheChild) {
  auto child = spawn({"/bin/sleep", {"30"}});
  ASSERT_TRUE(child.ok()) << child.error();
  EXPECT_TRUE(kill(*child).ok());
  EXPECT_EQ(wait_for(*child, milliseconds(5000)), -1);
}

}  // namespace
}  // namespace support::process
