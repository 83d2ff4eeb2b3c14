// The environment object: variables, the home folder, the XDG base folders, the PATH search.
#include "platform/environment.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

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
