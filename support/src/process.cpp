// Children start through posix_spawn with a clean slate: descriptors above 2 closed, the signal
// mask emptied and every disposition back to its default, whatever this process had set.
#include "support/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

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

}  // namespace

Result<Child> spawn(const Spawn& launch) {
  Plan plan;
  int rc = null_device(plan, 0, launch.in, O_RDONLY);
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
  rc = posix_spawn(&pid, launch.program.c_str(), &plan.actions, &plan.attr, argv.data(), environ);
  if (rc != 0) return error(os_error(rc));
  return Child{pid};
}

int wait(Child child) {
  if (child.pid <= 0) return -1;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(child.pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
