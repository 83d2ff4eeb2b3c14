// Private folders: what is made, what is fixed and what is refused, with nothing written through a
// refused path.
#include "platform/private_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace platform {
namespace {

namespace fs = std::filesystem;

// Not root's and not ours: the owner of the folders "another user" planted.
constexpr uid_t kStranger = 65534;

class PrivateFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vemlo-private-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  static mode_t mode_of(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
  }

  fs::path dir_;
};

TEST_F(PrivateFolder, MadeFixedOrRefused) {
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* name;
    bool needs_root;
    std::function<fs::path(const fs::path& dir)> plant;  // returns the path asked for
    std::optional<std::string> error;                    // "<path>" stands for the path asked for
    mode_t mode;                                         // the folder's mode afterwards, when made
  };
  const Case cases[] = {
      {"a fresh path, its missing parents too", false, [](const fs::path& d) { return d / "a" / "b" / "c"; },
       std::nullopt, 0700},
      {"a folder of ours open to others", false,
       [](const fs::path& d) {
         fs::create_directory(d / "open");
         ::chmod((d / "open").c_str(), 0755);
         return d / "open";
       },
       std::nullopt, 0700},
      {"special bits go too", false,
       [](const fs::path& d) {
         fs::create_directory(d / "sticky");
         ::chmod((d / "sticky").c_str(), 02775);
         return d / "sticky";
       },
       std::nullopt, 0700},
      {"a folder the user made read-only stays so", false,
       [](const fs::path& d) {
         fs::create_directory(d / "kept");
         ::chmod((d / "kept").c_str(), 0500);
         return d / "kept";
       },
       std::nullopt, 0500},
      {"a trailing slash", false, [](const fs::path& d) { return fs::path(d.string() + "/slash/"); }, std::nullopt,
       0700},
      {"a planted link to another folder", false,
       [](const fs::path& d) {
         fs::create_directory(d / "target");
         ::chmod((d / "target").c_str(), 0755);
         fs::create_directory_symlink(d / "target", d / "link");
         return d / "link";
       },
       "<path> is a link, not a folder", 0},
      {"a planted link, asked with a trailing slash", false,
       [](const fs::path& d) {
         fs::create_directory(d / "target");
         ::chmod((d / "target").c_str(), 0755);
         fs::create_directory_symlink(d / "target", d / "link");
         return fs::path((d / "link").string() + "/");
       },
       "<path> is a link, not a folder", 0},
      {"a dangling link", false,
       [](const fs::path& d) {
         fs::create_directory_symlink(d / "nowhere", d / "dangling");
         return d / "dangling";
       },
       "<path> is a link, not a folder", 0},
      {"a regular file", false,
       [](const fs::path& d) {
         std::ofstream(d / "file") << "x";
         return d / "file";
       },
       "<path> is not a folder", 0},
      {"a file on the way", false,
       [](const fs::path& d) {
         std::ofstream(d / "file") << "x";
         return d / "file" / "below";
       },
       "couldn't create <path>: Not a directory", 0},
      {"a relative path", false, [](const fs::path&) { return fs::path("relative/dir"); },
       "\"<path>\" is not an absolute path", 0},
      {"an empty path", false, [](const fs::path&) { return fs::path(); }, "\"<path>\" is not an absolute path", 0},
      {"a folder of another user", true,
       [](const fs::path& d) {
         fs::create_directory(d / "theirs");
         ::chmod((d / "theirs").c_str(), 0755);
         EXPECT_EQ(::chown((d / "theirs").c_str(), kStranger, kStranger), 0);
         return d / "theirs";
       },
       "<path> belongs to another user", 0},
      // The review's case: HOME in /tmp, where someone else made .local first.
      {"on the way, another user's folder in a folder anyone may write", true,
       [](const fs::path& d) {
         ::chmod(d.c_str(), 01777);
         fs::create_directories(d / "theirs" / "share");
         ::chmod((d / "theirs").c_str(), 0777);
         EXPECT_EQ(::chown((d / "theirs").c_str(), kStranger, kStranger), 0);
         return d / "theirs" / "share" / "app";
       },
       "<path> is inside <dir>/theirs, which belongs to another user", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (c.needs_root && !root) {
      std::printf("skipped \"%s\": only root can give a folder to another user\n", c.name);
      continue;
    }
    const fs::path path = c.plant(dir_);
    const auto snapshot = [&] {
      std::string listing;
      for (const auto& e : fs::recursive_directory_iterator(dir_)) {
        listing += e.path().string() + " " + std::to_string(mode_of(e.path()) & 07777) + "\n";
      }
      return listing;
    };
    const std::string before = snapshot();

    const auto made = private_folder(path.string());
    if (c.error) {
      ASSERT_FALSE(made);
      std::string expected = *c.error;
      expected.replace(expected.find("<path>"), 6, path.string());
      if (auto at = expected.find("<dir>"); at != std::string::npos) expected.replace(at, 5, dir_.string());
      EXPECT_EQ(made.error(), expected);
      EXPECT_EQ(snapshot(), before) << "a refused path is left as it was, a link's target too";
    } else {
      ASSERT_TRUE(made) << made.error();
      struct stat info {};
      ASSERT_EQ(::lstat(path.c_str(), &info), 0);
      EXPECT_TRUE(S_ISDIR(info.st_mode));
      EXPECT_EQ(info.st_uid, ::geteuid());
      EXPECT_EQ(info.st_mode & 07777, c.mode);
      // Asked again, the same answer: nothing left to fix.
      EXPECT_TRUE(private_folder(path.string()));
    }
  }
  EXPECT_FALSE(fs::exists("relative")) << "nothing is made under the working folder";
}

TEST_F(PrivateFolder, MissingFoldersOnTheWayArePrivateAndExistingOnesAreLeftAlone) {
  ::chmod(dir_.c_str(), 0755);
  ASSERT_TRUE(private_folder((dir_ / "x" / "y").string()));
  EXPECT_EQ(mode_of(dir_ / "x") & 07777, 0700u);
  EXPECT_EQ(mode_of(dir_) & 07777, 0755u);

  // A link on the way is followed (a home folder may be one); the folder is made at its target.
  fs::create_directory(dir_ / "real");
  fs::create_directory_symlink(dir_ / "real", dir_ / "home");
  ASSERT_TRUE(private_folder((dir_ / "home" / "data").string()));
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir_ / "real" / "data")));
}

TEST_F(PrivateFolder, InASharedFolderOnlyOurOwnOrRootsEntriesLeadOn) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  // Another user's folder in a folder only root writes was put there by root: it may lead on
  // (a home folder of another owner under /home); the folder at the end must still be ours.
  fs::create_directory(dir_ / "home");
  ::chmod((dir_ / "home").c_str(), 0755);
  ASSERT_EQ(::chown((dir_ / "home").c_str(), kStranger, kStranger), 0);
  ::chmod(dir_.c_str(), 0755);
  EXPECT_TRUE(private_folder((dir_ / "home" / "ours").string()));

  // Once anyone may write the folder it is in, that folder could have been planted: refused.
  ::chmod(dir_.c_str(), 01777);
  const auto planted = private_folder((dir_ / "home" / "more").string());
  ASSERT_FALSE(planted);
  EXPECT_EQ(planted.error(), (dir_ / "home" / "more").string() + " is inside " + (dir_ / "home").string() +
                                 ", which belongs to another user");
  EXPECT_FALSE(fs::exists(dir_ / "home" / "more"));
}

}  // namespace
}  // namespace platform
