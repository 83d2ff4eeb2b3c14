// Starting programs with posix_spawn. Nothing of ours leaks into a child: every descriptor
// above 2 is closed in the child.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/result.hpp"

namespace support::process {

enum class Stdio { Inherit, Null };

struct Spawn {
  std::string program;             // a path; never searched, never given to a shell
  std::vector<std::string> args;   // after the program name (argv[0] is the program)
  Stdio in = Stdio::Inherit;
  Stdio out = Stdio::Inherit;
  Stdio err = Stdio::Inherit;
};

struct Child {
  pid_t pid = -1;
};

// Error: the OS's description of the failure (strerror text), e.g. "No such file or directory".
Result<Child> spawn(const Spawn& request);

// Waits for the child to end; the exit status, or -1 with an abnormal end. Retries on EINTR.
int wait(Child child);

// Waits for the child on a detached thread of its own, so it never lingers as a zombie. A thread
// that cannot be started stops the program with "failed to spawn thread".
void reap(Child child);

}  // namespace support::process
