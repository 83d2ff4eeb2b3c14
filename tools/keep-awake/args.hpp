// The command line of vemlo-keep-awake: caffeinate's "-i [-t seconds] -w pid", nothing else.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace keep_awake {

struct Options {
  std::optional<std::uint64_t> seconds;  // -t: end after this many seconds
  std::optional<pid_t> pid;              // -w: end when this process ends
};

struct Parsed {
  std::optional<Options> options;
  std::string error;  // one line, set when `options` is absent
};

// `args` excludes the program name. -i is required; each flag at most once, in any order; numbers
// are positive decimal integers (the seconds fit 64 bits, the pid a pid_t).
Parsed parse(std::span<const char* const> args);

inline constexpr const char* USAGE = "usage: vemlo-keep-awake -i [-t seconds] [-w pid]";

}  // namespace keep_awake
