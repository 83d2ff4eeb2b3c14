/*
 * Runs parse() over a table of command lines, one test per row, and checks the whole result. A row
 * with an error text expects no options and an error line that holds that text and the usage; a
 * row without one expects options equal to the row's in both fields. A new case needs only a new
 * row in the table.
 */
#include "args.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace keep_awake {
namespace {

struct ArgsCase {
  const char* name;
  std::vector<const char*> args;
  std::optional<std::uint64_t> seconds;  // expected, when accepted
  std::optional<pid_t> pid;
  const char* error;  // a piece of the expected error line; nullptr when accepted
};

// gtest finds this by argument-dependent lookup, so it has to stay in ArgsCase's namespace;
// without it a failing case would be shown as raw bytes instead of its name.
void PrintTo(const ArgsCase& c, std::ostream* os) { *os << c.name; }

class KeepAwakeArgs : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(KeepAwakeArgs, AcceptsCaffeinateFormsAndRefusesTheRest) {
  const auto& c = GetParam();
  const auto parsed = parse(c.args);
  if (c.error) {
    ASSERT_FALSE(parsed.options);
    EXPECT_NE(parsed.error.find(c.error), std::string::npos) << parsed.error;
    EXPECT_NE(parsed.error.find(USAGE), std::string::npos) << parsed.error;
    EXPECT_EQ(parsed.error.find('\n'), std::string::npos);
  } else {
    // Must stop here on failure: the lines below dereference the optional, which is undefined when
    // it is empty.
    ASSERT_TRUE(parsed.options) << parsed.error;
    // An empty optional equals only another empty one, so a flag that was not given has to leave
    // its field unset, not 0.
    EXPECT_EQ(parsed.options->seconds, c.seconds);
    EXPECT_EQ(parsed.options->pid, c.pid);
  }
}

// The bounds come in pairs: 18446744073709551615 is the largest 64-bit value and one more is
// refused, as 2147483647 and 2147483648 are for a 32-bit pid_t. In limit_is_a_flag, -i is consumed
// as the value of -t, so the error is about the number and not about a missing -i. In limit_twice
// the second -t is refused before its 2 is looked at. limit_hex fails at the x, after its leading
// 0 was accepted as a digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeepAwakeArgs,
    ::testing::Values(
        ArgsCase{"idle_only", {"-i"}, std::nullopt, std::nullopt, nullptr},
        ArgsCase{"as_stay_awake_runs_it", {"-i", "-t", "90", "-w", "4321"}, 90, 4321, nullptr},
        ArgsCase{"watch_only", {"-i", "-w", "1"}, std::nullopt, 1, nullptr},
        ArgsCase{"any_order", {"-w", "77", "-t", "5", "-i"}, 5, 77, nullptr},
        ArgsCase{"leading_zeros", {"-i", "-t", "007"}, 7, std::nullopt, nullptr},
        ArgsCase{"largest_limit", {"-i", "-t", "18446744073709551615"}, 18446744073709551615u, std::nullopt, nullptr},
        ArgsCase{"largest_pid", {"-i", "-w", "2147483647"}, std::nullopt, 2147483647, nullptr},
        ArgsCase{"nothing", {}, std::nullopt, std::nullopt, "-i is required"},
        ArgsCase{"no_idle", {"-t", "5"}, std::nullopt, std::nullopt, "-i is required"},
        ArgsCase{"unknown_flag", {"-i", "-d"}, std::nullopt, std::nullopt, "unknown argument \"-d\""},
        ArgsCase{"joined_flags", {"-it", "5"}, std::nullopt, std::nullopt, "unknown argument \"-it\""},
        ArgsCase{"a_command", {"-i", "sleep"}, std::nullopt, std::nullopt, "unknown argument \"sleep\""},
        ArgsCase{"empty_argument", {"-i", ""}, std::nullopt, std::nullopt, "unknown argument \"\""},
        ArgsCase{"idle_twice", {"-i", "-i"}, std::nullopt, std::nullopt, "-i given twice"},
        ArgsCase{"limit_twice", {"-i", "-t", "1", "-t", "2"}, std::nullopt, std::nullopt, "-t given twice"},
        ArgsCase{"watch_twice", {"-i", "-w", "1", "-w", "2"}, std::nullopt, std::nullopt, "-w given twice"},
        ArgsCase{"limit_missing", {"-i", "-t"}, std::nullopt, std::nullopt, "-t needs a number"},
        ArgsCase{"pid_missing", {"-i", "-w"}, std::nullopt, std::nullopt, "-w needs a number"},
        ArgsCase{"limit_zero", {"-i", "-t", "0"}, std::nullopt, std::nullopt, "-t needs a positive"},
        ArgsCase{"limit_negative", {"-i", "-t", "-5"}, std::nullopt, std::nullopt, "-t needs a positive"},
        ArgsCase{"limit_plus", {"-i", "-t", "+5"}, std::nullopt, std::nullopt, "-t needs a positive"},
        ArgsCase{"limit_fraction", {"-i", "-t", "1.5"}, std::nullopt, std::nullopt, "-t needs a positive"},
        ArgsCase{"limit_trailing", {"-i", "-t", "5s"}, std::nullopt, std::nullopt, "-t needs a positive"},
        ArgsCase{"limit_space", {"-i", "-t", " 5"}, std::nullopt, std::nullopt, "-t needs a positive"},
        ArgsCase{"limit_hex", {"-i", "-t", "0x10"}, std::nullopt, std::nullopt, "-t needs a positive"},
        ArgsCase{
            "limit_overflow", {"-i", "-t", "18446744073709551616"}, std::nullopt, std::nullopt, "-t needs a positive"},
        ArgsCase{"limit_is_a_flag", {"-t", "-i"}, std::nullopt, std::nullopt, "-t needs a positive"},
        ArgsCase{"pid_zero", {"-i", "-w", "0"}, std::nullopt, std::nullopt, "-w needs a process id"},
        ArgsCase{"pid_negative", {"-i", "-w", "-1"}, std::nullopt, std::nullopt, "-w needs a process id"},
        ArgsCase{"pid_too_big", {"-i", "-w", "2147483648"}, std::nullopt, std::nullopt, "-w needs a process id"},
        ArgsCase{"pid_text", {"-i", "-w", "self"}, std::nullopt, std::nullopt, "-w needs a process id"}));

}  // namespace
}  // namespace keep_awake
