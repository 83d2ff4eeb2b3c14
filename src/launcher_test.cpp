/*
 * Checks the search order on made-up environments, the error sentences that start returns, and one
 * real launch of a shell script in a temporary folder. The script writes what it received to a
 * file beside itself. Because start doesn't wait for the child, the test polls for that file
 * before it compares anything.
 */
#include "launcher.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <fcntl.h>

#include <map>
#include <set>
#include <thread>

namespace vemlo::daemon {
namespace {

using platform::Environment;

Environment fake_env(Environment::Variables vars) { return Environment::of(std::move(vars)); }

// The set is captured by value, so the returned check can outlive the argument, and its answers
// don't depend on the disk.
FileCheck files(std::set<std::string> present) {
  return [present](const std::string& path) { return present.count(path) > 0; };
}

TEST(Candidates, InOrder) {
  struct Case {
    Environment::Variables vars;
    std::vector<std::string> expected;
  } cases[] = {
      {{{"VEMLO_BIN", "/opt/v"}, {"HOME", "/h"}, {"PATH", "/bin"}}, {"/opt/v"}},
      {{{"VEMLO_BIN", ""}, {"HOME", "/h"}}, {""}},
      {{{"HOME", "/h"}, {"PATH", "/a:/b"}}, {"/h/.local/bin/vemlo", "/usr/local/bin/vemlo", "/a/vemlo", "/b/vemlo"}},
      {{{"PATH", "/a"}}, {"/usr/local/bin/vemlo", "/a/vemlo"}},
      {{{"HOME", "/h/"}}, {"/h/.local/bin/vemlo", "/usr/local/bin/vemlo"}},
      {{{"HOME", ""}}, {"/usr/local/bin/vemlo"}},
      {{{"HOME", "h"}, {"PATH", "/a"}}, {"/usr/local/bin/vemlo", "/a/vemlo"}},
      {{{"PATH", ":/a::/a"}}, {"/usr/local/bin/vemlo", "vemlo", "/a/vemlo", "vemlo", "/a/vemlo"}},
      {{{"PATH", ""}}, {"/usr/local/bin/vemlo", "vemlo"}},
  };
  // Duplicates are kept and order counts: ":/a::/a" has four entries, two of them empty, so
  // "vemlo" and "/a/vemlo" each appear twice after the fixed path.
  for (const auto& c : cases) EXPECT_EQ(candidates(fake_env(c.vars)), c.expected);
}

TEST(Start, NothingFoundAsksTheUserToInstall) {
  auto result = start(fake_env({{"HOME", "/h"}, {"PATH", "/a"}}), files({}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Vemlo isn't installed. Install it from " + std::string(INSTALL_PAGE) + ", then open this app again.");
}

TEST(Start, AnExplicitProgramIsUsedUncheckedAndItsFailureNamed) {
  struct Case {
    std::string bin;
    std::string error;
  } cases[] = {
      {"/nonexistent", "Couldn't start Vemlo with /nonexistent: No such file or directory"},
      {"", "Couldn't start Vemlo with : No such file or directory"},
      {"/tmp", "Couldn't start Vemlo with /tmp: Permission denied"},
      {"/tmp/\xff-vemlo", "Couldn't start Vemlo with /tmp/\xEF\xBF\xBD-vemlo: No such file or directory"},
  };
  // The text after the last colon is the system's own error message. In the final case the lone
  // byte 0xff isn't valid UTF-8 and comes out as U+FFFD, the three bytes EF BF BD.
  for (const auto& c : cases) {
    // A matching regular file elsewhere does not matter once VEMLO_BIN is set.
    auto result = start(fake_env({{"VEMLO_BIN", c.bin}}), files({"/usr/local/bin/vemlo"}));
    ASSERT_FALSE(result) << c.bin;
    EXPECT_EQ(result.error(), c.error);
  }
}

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vemlo-launch-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array and
    // not a string literal.
    dir_ = mkdtemp(pattern);
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // A stand-in program that writes what it got, its stdin/stdout and its open descriptors.
  std::string script(const std::string& name) {
    std::string path = dir_ + "/" + name;
    // The temporary stream closes at the end of this statement, before the script is run; a file
    // still open for writing can't be executed. The script renames its finished report into place,
    // so a reader never meets half of it.
    std::ofstream(path) << "#!/bin/sh\n"
                        << "out=\"$0.ran\"\n"
                        << "in=$(readlink /proc/$$/fd/0); o=$(readlink /proc/$$/fd/1)\n"
                        << "fds=$(ls /proc/$$/fd | sort -n | tr '\\n' ' ')\n"
                        << "printf 'args:%s\\n%s\\n%s\\n%s\\n' \"$*\" \"$in\" \"$o\" \" $fds\" > \"$out.tmp\"\n"
                        << "mv \"$out.tmp\" \"$out\"\n";
    ::chmod(path.c_str(), 0755);
    return path;
  }
  // Tries 200 times, 20 ms apart, which is about 4 seconds, then answers an empty string so that
  // the caller's expectation fails instead of hanging.
  std::string wait_for(const std::string& file) {
    for (int i = 0; i < 200; ++i) {
      std::ifstream in(file);
      if (in) return std::string(std::istreambuf_iterator<char>(in), {});
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "";
  }
  std::string dir_;
};

TEST_F(Program, TheFirstRegularFileIsStartedWithDaemonStartAndNullStreams) {
  std::string home = dir_ + "/home";
  std::string bin = dir_ + "/bin";
  ::mkdir(home.c_str(), 0700);
  ::mkdir((home + "/.local").c_str(), 0700);
  ::mkdir((home + "/.local/bin").c_str(), 0700);
  ::mkdir((home + "/.local/bin/vemlo").c_str(), 0700);  // a folder named vemlo is skipped
  ::mkdir(bin.c_str(), 0700);
  std::string program = script("bin/vemlo");

  // A descriptor of ours without close-on-exec, high enough not to be mistaken for the shell's own.
  int opened = ::open("/dev/null", O_RDONLY);
  // dup2 leaves close-on-exec off on the copy whatever the original had, so 47 reaches the script
  // unless the spawn closes it.
  int leaked = ::dup2(opened, 47);
  ::close(opened);
  // The default file check is used here: it rejects the folder under home and the missing
  // /nowhere/vemlo.
  auto started = start(fake_env({{"HOME", home}, {"PATH", "/nowhere:" + bin}}));
  ASSERT_TRUE(started) << started.error();
  std::string ran = wait_for(program + ".ran");
  ::close(leaked);
  EXPECT_NE(ran.find("args:daemon start\n/dev/null\n/dev/null\n"), std::string::npos) << ran;
  // Only the standard streams (and the shell's own script descriptor, if any, above 9) are open.
  auto fds = ran.substr(ran.rfind('\n', ran.size() - 2) + 1);
  // The script puts a space on both sides of each number, so " 47 " can't match inside a longer
  // one such as 147.
  EXPECT_EQ(fds.find(" " + std::to_string(leaked) + " "), std::string::npos) << fds;
}

}  // namespace
}  // namespace vemlo::daemon
