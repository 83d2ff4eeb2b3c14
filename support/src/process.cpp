// Children start through posix_spawn with a clean slate: descriptors above 2 closed, the signal
// mask emptied and every disposition back to its default, whatever this process had set. We only
// ever wait on a pid of our own, never on "any child", so no other part's child is reaped here.
#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace support::process {
namespace {

std::string os_error(int code) {
  const char* text = strerrordesc_np(code);
  return text != nullptr ? text : "Unknown error " + std::to_string(code);
}

// Owns the spawn attributes so that every exit path destroys them.
class Plan {
 public:
  Plan() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~Plan() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  Plan(const Plan&) = delete;
  Plan& operator=(const Plan&) = delete;

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
};

int null_device(Plan& plan, int fd, Stdio how, int flags) {
  if (how != Stdio::Null) return 0;
  return posix_spawn_file_actions_addopen(&plan.actions, fd, "/dev/null", flags, 0);
}

// Both ends of a pipe, closed on every path that does not hand them on.
struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    if (read >= 0) close(read);
    if (write >= 0) close(write);
  }
};

int exit_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// waitpid on exactly this pid, retried on EINTR.
pid_t wait_pid(pid_t pid, int* status, int options) {
  pid_t r;
  do {
    r = waitpid(pid, status, options);
  } while (r < 0 && errno == EINTR);
  return r;
}

// A descriptor that becomes readable when the process ends, or -1 (an old kernel). Through
// syscall: this glibc's <sys/pidfd.h> lacks C linkage for C++. Close-on-exec by definition.
int open_pidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

std::mutex withheld_lock;
std::vector<std::string> withheld_names;

// This process's environment as a child gets it: the withheld variables left out.
std::vector<char*> child_environment() {
  std::lock_guard lock(withheld_lock);
  std::vector<char*> out;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    std::string_view name = text.substr(0, text.find('='));
    if (std::find(withheld_names.begin(), withheld_names.end(), name) == withheld_names.end()) out.push_back(*entry);
  }
  out.push_back(nullptr);
  return out;
}

}  // namespace

void withhold_from_children(const std::string& name) {
  std::lock_guard lock(withheld_lock);
  if (std::find(withheld_names.begin(), withheld_names.end(), name) == withheld_names.end()) withheld_names.push_back(name);
}

Result<Child> spawn(const Spawn& launch) {
  if (launch.out == Stdio::Pipe || launch.err == Stdio::Pipe) return error(os_error(EINVAL));
  Plan plan;
  Pipe input;
  int rc = 0;
  if (launch.in == Stdio::Pipe) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return error(os_error(errno));
    input.read = ends[0];
    input.write = ends[1];
    // The child's copy on 0 loses close-on-exec; the originals are closed by the closefrom below.
    rc = posix_spawn_file_actions_adddup2(&plan.actions, input.read, 0);
  }
  if (rc == 0) rc = null_device(plan, 0, launch.in, O_RDONLY);
  if (rc == 0) rc = null_device(plan, 1, launch.out, O_WRONLY);
  if (rc == 0) rc = null_device(plan, 2, launch.err, O_WRONLY);
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&plan.actions, 3);

  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  if (rc == 0) rc = posix_spawnattr_setflags(&plan.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&plan.attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&plan.attr, &all);
  if (rc != 0) return error(os_error(rc));

  std::vector<char*> argv;
  argv.reserve(launch.args.size() + 2);
  argv.push_back(const_cast<char*>(launch.program.c_str()));
  for (const auto& a : launch.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  std::vector<char*> envp = child_environment();
  rc = posix_spawn(&pid, launch.program.c_str(), &plan.actions, &plan.attr, argv.data(), envp.data());
  if (rc != 0) return error(os_error(rc));
  Child child{pid};
  std::swap(child.input, input.write);  // the read end is the child's alone now: ours closes
  return child;
}

int wait(Child child) {
  if (child.pid <= 0) return -1;
  int status = 0;
  if (wait_pid(child.pid, &status, 0) < 0) return -1;
  return exit_status(status);
}

int wait_for(Child child, std::chrono::milliseconds limit) {
  using namespace std::chrono;
  if (child.pid <= 0) return -1;
  const auto deadline = steady_clock::now() + limit;
  int pidfd = open_pidfd(child.pid);
  bool was_readable = false;
  int status = 0;
  for (;;) {
    const pid_t r = wait_pid(child.pid, &status, WNOHANG);
    if (r != 0) {
      if (pidfd >= 0) close(pidfd);
      return r < 0 ? -1 : exit_status(status);
    }
    // Rounded up: a hung child has its whole limit, never a part of a millisecond less.
    const auto now = steady_clock::now();
    if (now >= deadline) break;
    const auto left = ceil<milliseconds>(deadline - now);
    bool waited = false;
    if (pidfd >= 0) {
      pollfd ready = {pidfd, POLLIN, 0};
      const int polled = poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), INT32_MAX)));
      waited = polled == 0 || (polled < 0 && errno == EINTR) || (polled > 0 && !was_readable);
      was_readable = was_readable || polled > 0;
      if (!waited) {  // readable again yet not reapable, or poll failed: look every few milliseconds
        close(pidfd);
        pidfd = -1;
      }
    }
    if (!waited) std::this_thread::sleep_for(std::min(left, milliseconds(5)));
  }
  if (pidfd >= 0) close(pidfd);
  ::kill(child.pid, SIGKILL);  // pid > 0, and still ours: it has not been reaped
  wait_pid(child.pid, &status, 0);
  return -1;
}

Result<std::optional<int>> try_wait(Child child) {
  if (child.pid <= 0) return error(os_error(ECHILD));
  int status = 0;
  const pid_t r = wait_pid(child.pid, &status, WNOHANG);
  if (r < 0) return error(os_error(errno));
  if (r == 0) return std::optional<int>();
  return std::optional<int>(exit_status(status));
}

Status kill(Child child) {
  if (child.pid <= 0) return error(os_error(ESRCH));
  if (::kill(child.pid, SIGKILL) != 0) return error(os_error(errno));
  return {};
}

void close_input(Child& child) {
  if (child.input < 0) return;
  close(child.input);
  child.input = -1;
}

void reap(Child child) {
  try {
    std::thread([child] { wait(child); }).detach();
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
}

}  // namespace support::process
