// Starting programs with posix_spawn. Nothing of ours leaks into a child: every descriptor
// above 2 is closed in the child.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/result.hpp"

namespace support::process {

// Pipe is for standard input only: the write end comes back in Child::input.
enum class Stdio { Inherit, Null, Pipe };

struct Spawn {
  std::string program;             // a path; never searched, never given to a shell
  std::vector<std::string> args;   // after the program name (argv[0] is the program)
  Stdio in = Stdio::Inherit;
  Stdio out = Stdio::Inherit;
  Stdio err = Stdio::Inherit;
};

struct Child {
  pid_t pid = -1;
  int input = -1;  // the write end of the child's standard input when it is a pipe; close-on-exec
};

// Error: the OS's description of the failure (strerror text), e.g. "No such file or directory".
// The child gets this process's environment, less the variables withheld below.
Result<Child> spawn(const Spawn& request);

// Keeps `name` out of every child's environment from now on: for a variable this process set for
// its own libraries, which the programs it starts must not inherit.
void withhold_from_children(const std::string& name);

// Waits for the child to end; the exit status, or -1 with an abnormal end. Retries on EINTR.
int wait(Child child);

// Waits at most `limit`; a child still running then is killed (SIGKILL) and reaped, so no wait
// on a hung program outlasts its limit. The exit status, or -1 with an abnormal end, a kill or a
// failed wait.
int wait_for(Child child, std::chrono::milliseconds limit);

// Whether the child has ended, without waiting: nullopt while it runs, else its exit status (-1
// with an abnormal end). An error when it cannot be polled (not our child, or already reaped).
Result<std::optional<int>> try_wait(Child child);

// Sends SIGKILL to the child; a pid of 0 or below is never signalled. Error: the OS's text.
Status kill(Child child);

// Closes the write end of the child's standard input, if it has one, so the child reads end of
// file.
void close_input(Child& child);

// Waits for the child on a detached thread of its own, so it never lingers as a zombie. A thread
// that cannot be started stops the program with "failed to spawn thread".
void reap(Child child);

}  // namespace support::process
