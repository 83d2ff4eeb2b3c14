// A helper process a suite starts, talks to through its output and is sure to end: killed and
// reaped when the test is done with it, whatever happened.
//
//   #include "child.hpp"                      (link vemlo_support_testing)
//   support::testing::Child bus;
//   int error = start(bus, {{"dbus-daemon", "--session", "--nofork", "--print-address"}, {}, true});
//   auto address = bus.line(10s);
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "line_reader.hpp"

extern char** environ;

namespace support::testing {

struct Child {
  pid_t pid = -1;
  int out = -1;  // its stdout, when captured
  int err = -1;  // its stderr, when captured
  LineReader reader;  // its stdout, a line at a time

  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    stop();
    if (out >= 0) ::close(out);
    if (err >= 0) ::close(err);
  }
  void stop() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }
  // False when it has ended already. Never kill(-1, ...): that would signal every process we may.
  bool signal(int sig) { return pid > 0 && ::kill(pid, sig) == 0; }
  // The exit status, or nothing if it is still running after `limit` (or ended by a signal: -1).
  // Nothing, too, once it has been reaped: waitpid(-1) would reap any child of ours.
  std::optional<int> wait_for(std::chrono::milliseconds limit) {
    if (pid <= 0) return std::nullopt;
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (std::chrono::steady_clock::now() >= end) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // The next line of stdout, or nothing if none comes within `limit`.
  std::optional<std::string> line(std::chrono::milliseconds limit) {
    reader.fd = out;
    return reader.next(limit);
  }
  // All of stderr up to its end (call once the process has ended).
  std::string all_err() {
    std::string text;
    char chunk[512];
    ssize_t n;
    while ((n = ::read(err, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(n));
    return text;
  }
};

struct Start {
  std::vector<std::string> argv;
  std::optional<std::string> system_bus;  // DBUS_SYSTEM_BUS_ADDRESS for the child, in place of ours
  bool capture_out = false;
  bool capture_err = false;
};

// posix_spawnp's error (0 when started).
inline int start(Child& child, const Start& s) {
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
  auto fail = [&] {
    const int error = errno;
    posix_spawn_file_actions_destroy(&actions);
    for (int fd : {out[0], out[1], err[0], err[1]})
      if (fd >= 0) ::close(fd);
    return error;
  };
  if (s.capture_out) {
    if (::pipe2(out, O_CLOEXEC) != 0) return fail();
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  }
  if (s.capture_err) {
    if (::pipe2(err, O_CLOEXEC) != 0) return fail();
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  }
  const int rc = posix_spawnp(&child.pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) child.pid = -1;
  for (int fd : {out[1], err[1]})
    if (fd >= 0) ::close(fd);
  child.out = out[0];
  child.err = err[0];
  return rc;
}

}  // namespace support::testing
