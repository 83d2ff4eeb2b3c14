/*
 * Answers questions about the environment from a table filled once, so later changes to the
 * process's variables do not show. process() fills it from environ and of() from a given table.
 * The folder lookups go through get() and home() and drop empty or relative values, falling back
 * from the XDG variable to HOME and from there to the user database.
 */
#include "platform/environment.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

std::optional<std::string> home_from_user_database() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when there is no fixed limit, and 16384 bytes are used then.
  std::string buffer(size > 0 ? std::size_t(size) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry is no error to getpwuid_r: it returns 0 and leaves found null, so both
  // are checked.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir ||
      !*found->pw_dir) {
    return std::nullopt;
  }
  // pw_dir points into buffer, so the text is copied before the buffer goes.
  return std::string(found->pw_dir);
}

// "/h" and "/h/" both give "/h/.config"; an empty base gives the tail alone.
std::string joined(std::string base, std::string_view tail) {
  if (!base.empty() && base.back() != '/') base += '/';
  return base + std::string(tail);
}

// Only an absolute path names a folder: an empty or relative one would be read against whatever
// the working folder happens to be, so it counts as unset.
std::optional<std::string> absolute(std::optional<std::string> value) {
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  return value;
}

// stat follows links, so a link to a regular file counts as one.
bool is_regular_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

Environment Environment::process() {
  Environment env;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    // Split at the first equals sign, so A=b=c gives A the value b=c.
    auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    // The first of a name given twice is the one getenv answers.
    env.variables_.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  // Stored as a function, so the user database is read only when HOME does not count.
  env.user_home_ = home_from_user_database;
  return env;
}

Environment Environment::of(Variables variables, std::optional<std::string> user_home) {
  Environment env;
  env.variables_ = std::move(variables);
  env.user_home_ = [user_home] { return user_home; };
  return env;
}

// A variable set to nothing gives an empty string, an unset one nullopt.
std::optional<std::string> Environment::get(std::string_view name) const {
  auto it = variables_.find(name);
  if (it == variables_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> Environment::home() const {
  if (auto home = absolute(get("HOME"))) return home;
  return absolute(user_home_ ? user_home_() : std::nullopt);
}

std::optional<std::string> Environment::data_home() const {
  if (auto set = absolute(get("XDG_DATA_HOME"))) return set;
  auto home = this->home();
  if (!home) return std::nullopt;
  return joined(*home, ".local/share");
}

std::optional<std::string> Environment::config_home() const {
  if (auto set = absolute(get("XDG_CONFIG_HOME"))) return set;
  auto home = this->home();
  if (!home) return std::nullopt;
  return joined(*home, ".config");
}

// Has no fallback under the home folder, unlike the other two.
std::optional<std::string> Environment::runtime_dir() const { return absolute(get("XDG_RUNTIME_DIR")); }

std::optional<std::string> Environment::find_program(const std::string& name) const {
  // A name with a slash is already a path and is returned unchecked, whether or not it exists.
  if (name.find('/') != std::string::npos) return name;
  auto path = get("PATH");
  if (!path) return std::nullopt;
  std::string_view rest = *path;
  while (true) {
    auto colon = rest.find(':');
    std::string folder(rest.substr(0, colon));
    // An empty piece of PATH means the working folder: "/a::/b" tries /a, then ".", then /b.
    std::string candidate = joined(folder.empty() ? "." : folder, name);
    if (is_regular_file(candidate)) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace platform
