/*
 * Reads the arguments in one pass from left to right and stops at the first error. The argument
 * after -t or -w is taken as its value even when it looks like a flag. positive() holds each
 * number to its caller's upper bound, and fail() ends each refusal with the usage line.
 */
#include "args.hpp"

#include <limits>
#include <string_view>

namespace keep_awake {
namespace {

// Digits only: no sign, no spaces, no base prefix; zero and overflow are refused.
std::optional<std::uint64_t> positive(std::string_view text, std::uint64_t max) {
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so n never wraps: with max 2147483647 and n 214748364, digit 7
    // passes, since (max - 7) / 10 is 214748364, but digit 8 gives 214748363 and is refused.
    if (n > (max - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  if (n == 0) return std::nullopt;
  return n;
}

Parsed fail(const std::string& why) { return Parsed{std::nullopt, why + "; " + USAGE}; }

}  // namespace

Parsed parse(std::span<const char* const> args) {
  Options options;
  bool idle = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view flag = args[i];
    if (flag == "-i") {
      if (idle) return fail("-i given twice");
      idle = true;
      continue;
    }
    if (flag != "-t" && flag != "-w") return fail("unknown argument \"" + std::string(flag) + "\"");
    if ((flag == "-t" && options.seconds) || (flag == "-w" && options.pid))
      return fail(std::string(flag) + " given twice");
    if (i + 1 == args.size()) return fail(std::string(flag) + " needs a number");
    const std::string_view value = args[++i];
    if (flag == "-t") {
      options.seconds = positive(value, std::numeric_limits<std::uint64_t>::max());
      if (!options.seconds)
        return fail("-t needs a positive whole number of seconds, not \"" + std::string(value) + "\"");
    } else {
      const auto pid = positive(value, static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max()));
      if (!pid) return fail("-w needs a process id, not \"" + std::string(value) + "\"");
      options.pid = static_cast<pid_t>(*pid);
    }
  }
  // Checked last, so a bad argument is reported before a missing -i.
  if (!idle) return fail("-i is required");
  return Parsed{options, {}};
}

}  // namespace keep_awake
