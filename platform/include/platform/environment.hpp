// The program's environment as one object handed in code: HOME, the XDG base folders, PATH and
// VEMLO_BIN. The process's own is read once, at start-up; tests make one from a table, so no test
// changes the real environment.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class Environment {
 public:
  using Variables = std::map<std::string, std::string, std::less<>>;

  // The process's variables; the home folder falls back to the user database.
  static Environment process();
  // A table of variables; `user_home` stands in for the user database's home folder.
  static Environment of(Variables variables, std::optional<std::string> user_home = std::nullopt);

  // The variable's value; nullopt when it is unset (an empty value is a value).
  std::optional<std::string> get(std::string_view name) const;
  // The home folder: HOME, else the user database's; each only when it is an absolute path (an
  // empty or relative one would name a folder under the working folder). nullopt when neither is.
  std::optional<std::string> home() const;

  // The XDG base folders. A variable counts only when it holds an absolute path: an empty or
  // relative one is ignored, as the base-directory rules say. Data and configuration then fall
  // back to ~/.local/share and ~/.config under home() (nullopt without one); the runtime folder
  // has no fallback.
  std::optional<std::string> data_home() const;
  std::optional<std::string> config_home() const;
  std::optional<std::string> runtime_dir() const;

  // The first PATH folder holding `name` as a regular file (an empty entry is the working
  // folder); `name` itself when it holds a "/". nullopt when none does.
  std::optional<std::string> find_program(const std::string& name) const;

 private:
  Variables variables_;
  std::function<std::optional<std::string>()> user_home_;
};

}  // namespace platform
