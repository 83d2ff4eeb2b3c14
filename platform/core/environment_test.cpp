// The environment object: variables, the home folder, the XDG base folders, the PATH search.
#include "platform/environment.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/builder.hpp"
#include "program_folders.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(Environment, BaseFolders) {
  struct Case {
    Environment env;
    std::optional<std::string> data, config, runtime;
  } cases[] = {
      {Environment::of({{"HOME", "/h"}}), "/h/.local/share", "/h/.config", std::nullopt},
      {Environment::of({{"HOME", "/h"}, {"XDG_DATA_HOME", "/d"}, {"XDG_CONFIG_HOME", "/c"}, {"XDG_RUNTIME_DIR", "/r"}}),
       "/d", "/c", "/r"},
      // Empty and relative values are ignored.
      {Environment::of({{"HOME", "/h"}, {"XDG_DATA_HOME", ""}, {"XDG_CONFIG_HOME", "c"}, {"XDG_RUNTIME_DIR", "./r"}}),
       "/h/.local/share", "/h/.config", std::nullopt},
      {Environment::of({{"XDG_DATA_HOME", "data"}}), std::nullopt, std::nullopt, std::nullopt},
      // Without HOME, the user database's home folder.
      {Environment::of({}, "/from/passwd"), "/from/passwd/.local/share", "/from/passwd/.config", std::nullopt},
      {Environment::of({{"HOME", "/h/"}}), "/h/.local/share", "/h/.config", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.env.data_home(), c.data);
    EXPECT_EQ(c.env.config_home(), c.config);
    EXPECT_EQ(c.env.runtime_dir(), c.runtime);
  }
  auto env = Environment::of({{"EMPTY", ""}});
  EXPECT_EQ(env.get("EMPTY"), "");
  EXPECT_EQ(env.get("UNSET"), std::nullopt);
}

// HOME and the XDG folders count only as absolute paths: an empty or relative value would put the
// data folder or the autostart entry under whatever the working folder is.
TEST(Environment, OnlyAbsoluteFoldersCount) {
  const std::optional<std::string> none;
  struct Case {
    std::optional<std::string> home, user_home, xdg;  // `xdg` is given to all three XDG variables
    std::optional<std::string> want_home, data, config, runtime;
  } cases[] = {
      {"", none, none, none, none, none, none},
      {"relative/dir", none, none, none, none, none, none},
      {"/abs", none, none, "/abs", "/abs/.local/share", "/abs/.config", none},
      // A home that does not count falls back to the user database's, when that one is absolute.
      {"", "/passwd", none, "/passwd", "/passwd/.local/share", "/passwd/.config", none},
      {"relative/dir", "/passwd", none, "/passwd", "/passwd/.local/share", "/passwd/.config", none},
      {"relative/dir", "also/relative", none, none, none, none, none},
      {none, "", none, none, none, none, none},
      {"/abs", none, "", "/abs", "/abs/.local/share", "/abs/.config", none},
      {"/abs", none, "relative/dir", "/abs", "/abs/.local/share", "/abs/.config", none},
      {"/abs", none, "/x", "/abs", "/x", "/x", "/x"},
      {"relative/dir", none, "/x", none, "/x", "/x", "/x"},
      {none, none, "relative/dir", none, none, none, none},
  };
  for (const auto& c : cases) {
    Environment::Variables table;
    if (c.home) table["HOME"] = *c.home;
    if (c.xdg) {
      for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) table[name] = *c.xdg;
    }
    SCOPED_TRACE("HOME " + c.home.value_or("unset") + ", user database " + c.user_home.value_or("none") + ", XDG " +
                 c.xdg.value_or("unset"));
    const auto env = Environment::of(table, c.user_home);
    EXPECT_EQ(env.home(), c.want_home);
    EXPECT_EQ(env.data_home(), c.data);
    EXPECT_EQ(env.config_home(), c.config);
    EXPECT_EQ(env.runtime_dir(), c.runtime);
  }
}

// A home folder of the test's own in /tmp, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/vemlo-environment-XXXXXX";
    if (::mkdtemp(pattern)) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The app as the program builds it, registered to start at login, in `environment`.
support::Result<App> app_with_autostart(const Environment& environment) {
  std::string program = "vemlo-desktop";
  char* argv[] = {program.data()};
  Builder builder(1, argv, environment);
  builder.autostart(AutostartMode::LaunchAgent, {"--background"});
  AppConfig config;
  config.identifier = "com.quenlark.vemlo.desktop";
  config.product_name = "Vemlo";
  return builder.build(config);
}

// Start at login as the program registers it, from an environment table: the entry goes under an
// absolute home only, and never into a folder someone else put there.
TEST(Environment, TheAutostartEntryGoesOnlyUnderAnAbsoluteHome) {
  TempFolder home;
  ASSERT_FALSE(home.path().empty());
  const std::string at = home.path().string();
  struct Case {
    const char* name;
    Environment::Variables table;
    std::optional<std::string> user_home;
    std::optional<std::string> entry;  // nullopt: the service refuses and writes nothing
  } cases[] = {
      {"an absolute home", {{"HOME", at}}, std::nullopt, at + "/.config/autostart/Vemlo.desktop"},
      {"a relative configuration folder",
       {{"HOME", at}, {"XDG_CONFIG_HOME", "conf"}},
       std::nullopt,
       at + "/.config/autostart/Vemlo.desktop"},
      {"an absolute configuration folder",
       {{"HOME", "relative/dir"}, {"XDG_CONFIG_HOME", at + "/conf"}},
       std::nullopt,
       at + "/conf/autostart/Vemlo.desktop"},
      {"a relative home, the user database's instead",
       {{"HOME", "relative/dir"}},
       at,
       at + "/.config/autostart/Vemlo.desktop"},
      {"an empty home and no other", {{"HOME", ""}}, std::nullopt, std::nullopt},
      {"a relative home and no other", {{"HOME", "relative/dir"}}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto app = app_with_autostart(Environment::of(c.table, c.user_home));
    ASSERT_TRUE(app) << app.error();
    ASSERT_NE(app->autostart(), nullptr);
    auto enabled = app->autostart()->enable();
    if (c.entry) {
      ASSERT_TRUE(enabled) << enabled.error();
      EXPECT_TRUE(fs::is_regular_file(*c.entry));
      fs::remove_all(home.path() / ".config");
      fs::remove_all(home.path() / "conf");
    } else {
      ASSERT_FALSE(enabled);
      EXPECT_EQ(enabled.error(), "there is no home folder to keep the autostart entry in");
    }
    EXPECT_FALSE(fs::exists("relative")) << "nothing is made under the working folder";
    EXPECT_FALSE(fs::exists("conf"));
  }

  if (::geteuid() != 0) {
    std::printf("skipped the planted folder: only root can give a folder to another user\n");
    return;
  }
  // The review's case: HOME in a folder anyone may write, where another user made .config first.
  ASSERT_EQ(::chmod(at.c_str(), 01777), 0);
  ASSERT_TRUE(fs::create_directories(home.path() / ".config" / "autostart"));
  ASSERT_EQ(::chmod((home.path() / ".config").c_str(), 0777), 0);
  ASSERT_EQ(::chown((home.path() / ".config").c_str(), 65534, 65534), 0);
  auto app = app_with_autostart(Environment::of({{"HOME", at}}));
  ASSERT_TRUE(app) << app.error();
  auto enabled = app->autostart()->enable();
  ASSERT_FALSE(enabled);
  EXPECT_EQ(enabled.error(), at + "/.config/autostart is inside " + at + "/.config, which belongs to another user");
  EXPECT_TRUE(fs::is_empty(home.path() / ".config" / "autostart"));
}

TEST(Environment, TheProcessOwn) {
  ::setenv("VEMLO_ENVIRONMENT_TEST", "a=b", 1);
  auto env = Environment::process();
  ::unsetenv("VEMLO_ENVIRONMENT_TEST");
  EXPECT_EQ(env.get("VEMLO_ENVIRONMENT_TEST"), "a=b");  // read once: later changes do not count
  EXPECT_TRUE(env.home());
}

TEST(Environment, ProgramsAreFoundThroughPath) {
  testing::ProgramFolders f;
  fs::path browse = f.program("browse");
  auto env = Environment::of({{"PATH", f.path()}});
  EXPECT_EQ(env.find_program("browse"), browse.string());
  EXPECT_EQ(env.find_program("absent"), std::nullopt);
  EXPECT_EQ(env.find_program("./browse"), "./browse");
  EXPECT_EQ(Environment::of({}).find_program("browse"), std::nullopt);
}

}  // namespace
}  // namespace platform
