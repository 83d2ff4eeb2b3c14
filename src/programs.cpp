#include "programs.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "daemon.hpp"

namespace vemlo {

const Programs& programs(const platform::App& app) {
  if (auto registered = app.state<Programs>()) return *registered;
  app.manage(std::make_shared<Programs>());
  return *app.state<Programs>();
}

std::optional<std::string> find_in_path(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest = path;
  while (true) {
    auto colon = rest.find(':');
    std::string folder(rest.substr(0, colon));
    std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

support::Status open_url(const platform::App& app, const std::string& url) {
  auto program = find_in_path(programs(app).opener);
  if (!program) return support::error(std::strerror(ENOENT));
  auto child = support::process::spawn({*program, {url}});
  if (!child) return support::error(child.error());
  reap_child(*child);
  return {};
}

}  // namespace vemlo
