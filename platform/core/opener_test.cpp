// Handing links to the opener: which links may leave, and how the program is started.
#include "opener.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "platform/desktop.hpp"
#include "program_folders.hpp"

namespace platform {
namespace {

TEST(Opener, OnlyOutsideLinksAsOneArgument) {
  for (const char* link : {"https://a.example/x?y=1&z", "HTTP://a.example", "mailto:me@a.example"}) {
    EXPECT_TRUE(is_outside_link(link)) << link;
  }
  // Neither "https" nor "//a.example" has a colon, so they have no scheme. "-https" is not on the
  // list, which also means an accepted link can't begin with a dash and be read as an option.
  for (const char* link : {"file:///etc/passwd", "javascript:alert(1)", "about:blank", "vemlo://localhost/", "",
                           "https", "//a.example", "-https://a.example"}) {
    EXPECT_FALSE(is_outside_link(link)) << link;
  }

  testing::ProgramFolders f;
  f.program("opener");
  auto env = Environment::of({{"PATH", f.path()}});
  // A shell would split this at the space and run what follows the semicolon.
  std::string url = "https://a.example/a b;$(id)";
  ASSERT_TRUE(open_with("opener", env, url));
  std::string logged;
  // open_with doesn't wait for the program to finish, so the log is polled, 200 times 10 ms or
  // about 2 seconds at most.
  for (int i = 0; i < 200 && logged.empty(); ++i) {
    std::ifstream in(f.log());
    logged.assign(std::istreambuf_iterator<char>(in), {});
    if (logged.empty()) ::usleep(10000);
  }
  // One bracketed line proves that the link arrived whole, as one argument.
  EXPECT_EQ(logged, "[" + url + "]\n");

  auto refused = open_with("opener", env, "file:///etc/passwd");
  EXPECT_FALSE(refused);
  EXPECT_EQ(refused.error(), "only web and mail links are opened");
  auto missing = open_with("absent", env, url);
  EXPECT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace
}  // namespace platform
