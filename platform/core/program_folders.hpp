// Two PATH folders of a test's own, with programs that log their arguments.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace platform::testing {

struct ProgramFolders {
  std::filesystem::path root;
  ProgramFolders() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vemlo-env-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    std::filesystem::create_directories(root / "a" / "browse");  // a folder of that name is no program
    std::filesystem::create_directories(root / "b");
  }
  ~ProgramFolders() { std::filesystem::remove_all(root); }
  // A program that writes its arguments, one per line, to `log`.
  std::filesystem::path program(const std::string& name) {
    std::filesystem::path path = root / "b" / name;
    std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done >> '" << log().string()
                        << "'\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }
  std::filesystem::path log() const { return root / "log"; }
  std::string path() const { return (root / "none").string() + ":" + (root / "a").string() + ":" + (root / "b").string(); }
};

}  // namespace platform::testing
