/*
 * Builds an ordered list of places where the program may sit, takes the first one the file check
 * accepts and spawns it. VEMLO_BIN bypasses both the list and the check, so a bad value there
 * surfaces as a spawn error instead of a quiet fall back to another copy. A child that started
 * goes straight to the reaper, so success means the launch worked, not that the daemon came up.
 */
#include "launcher.hpp"

#include <sys/stat.h>

#include "support/text.hpp"

namespace vemlo::daemon {

bool is_regular_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::vector<std::string> candidates(const platform::Environment& env) {
  if (auto explicit_path = env.get("VEMLO_BIN")) return {*explicit_path};
  std::vector<std::string> paths;
  // Only an absolute home counts: a relative one would make the working folder's
  // ".local/bin/vemlo" a program we run.
  if (auto home = env.get("HOME"); home && home->starts_with('/')) {
    std::string base = *home;
    if (base.back() != '/') base += '/';
    paths.push_back(base + ".local/bin/vemlo");
  }
  paths.emplace_back("/usr/local/bin/vemlo");
  if (auto path = env.get("PATH")) {
    std::string_view rest = *path;
    // A PATH with n colons gives n + 1 entries: ":/a" yields "vemlo" and then "/a/vemlo", and an
    // empty PATH still yields one.
    while (true) {
      auto colon = rest.find(':');
      std::string folder(rest.substr(0, colon));
      // An empty entry is the working folder.
      paths.push_back(folder.empty() ? "vemlo" : (folder.back() == '/' ? folder : folder + "/") + "vemlo");
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return paths;
}

support::Status start(const platform::Environment& env, const FileCheck& exists) {
  std::optional<std::string> program;
  if (auto explicit_path = env.get("VEMLO_BIN")) {
    program = *explicit_path;
  } else {
    for (const auto& candidate : candidates(env)) {
      if (exists(candidate)) {
        program = candidate;
        break;
      }
    }
  }
  if (!program) {
    return support::error("Vemlo isn't installed. Install it from " + std::string(INSTALL_PAGE) +
                          ", then open this app again.");
  }
  support::process::Spawn spawn{*program, {"daemon", "start"}};
  spawn.in = support::process::Stdio::Null;
  spawn.out = support::process::Stdio::Null;
  auto child = support::process::spawn(spawn);
  if (!child) {
    // A path may hold bytes that aren't UTF-8, so it is made valid before it goes into a sentence
    // for the user.
    return support::error("Couldn't start Vemlo with " + support::text::lossy_utf8(*program) + ": " + child.error());
  }
  reap_child(*child);
  return {};
}

}  // namespace vemlo::daemon

namespace vemlo {

void reap_child(support::process::Child child) { support::process::reap(child); }

}  // namespace vemlo
