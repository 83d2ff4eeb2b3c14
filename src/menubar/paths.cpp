#include "menubar/paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "menubar/daemon.hpp"
#include "menubar/panel.hpp"
#include "support/http.hpp"
#include "support/json.hpp"
#include "support/text.hpp"

namespace vemlo::menubar::paths {

namespace {

std::optional<std::string> from_environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

std::optional<std::string> home_from_user_database() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? std::size_t(size) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir) {
    return std::nullopt;
  }
  return std::string(found->pw_dir);
}

std::string joined(std::string base, const char* tail) {
  if (!base.empty() && base.back() != '/') base += '/';
  return base + tail;
}

}  // namespace

std::optional<std::string> default_dir(const std::function<std::optional<std::string>(const char*)>& env) {
  auto get = env ? env : from_environment;
  if (auto data_home = get("XDG_DATA_HOME"); data_home && !data_home->empty()) {
    return joined(*data_home, "vemlo/data");
  }
  auto home = get("HOME");
  if (!home && !env) home = home_from_user_database();
  if (!home) return std::nullopt;
  return joined(joined(*home, ".local/share"), "vemlo/data");
}

support::Result<std::string> data_dir(const platform::App& app) {
  auto client = support::http::Client::build({.timeout = std::nullopt});
  if (!client) return support::error(client.error());
  auto answer = client->get(daemon::url(app, "/config"));
  if (!answer) return support::error(answer.error());
  if (!answer->success()) return support::error("/config answered " + support::http::status_text(answer->status));
  auto document = support::json::parse(support::text::lossy_utf8(answer->body));
  if (!document) return support::error("/config is not json");

  std::optional<std::string> folder;
  if (document->is_object()) {
    auto data = document->find("data");
    if (data != document->end() && data->is_object()) {
      auto path = data->find("path");
      if (path != data->end() && path->is_string() && !path->get<std::string>().empty()) folder = path->get<std::string>();
    }
  }
  if (!folder) folder = default_dir();
  if (!folder) return support::error("no data directory to fall back to");
  if (!support::text::is_utf8(*folder)) return support::error("the data path is not utf-8");
  return *folder;
}

support::Status reveal_path(const platform::App& app, const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return support::error(path + " is not there");
  bool shown = app.reveal_folder(path);
  panel::dismiss(app, false);
  if (!shown) return support::error("Finder refused the folder");
  return {};
}

}  // namespace vemlo::menubar::paths
