#include "menubar/paths.hpp"

#include <sys/stat.h>

#include "menubar/link.hpp"
#include "menubar/panel.hpp"
#include "support/http.hpp"
#include "support/json.hpp"
#include "support/text.hpp"

namespace vemlo::menubar::paths {

std::optional<std::string> default_dir(const platform::Environment& env) {
  auto data_home = env.data_home();
  if (!data_home) return std::nullopt;
  if (data_home->back() != '/') *data_home += '/';
  return *data_home + "vemlo/data";
}

support::Result<std::string> data_dir(const platform::App& app) {
  auto client = support::http::Client::build({.timeout = std::nullopt});
  if (!client) return support::error(client.error());
  auto answer = client->get(daemon::url(app, "/config"));
  if (!answer) return support::error(answer.error());
  // A status outside 2xx is the answer, whatever became of its body; the folder needs the body whole.
  if (!answer->success()) return support::error("/config answered " + support::http::status_text(answer->status));
  if (!answer->body) return support::error(answer->body.error());
  auto document = support::json::parse(support::text::lossy_utf8(*answer->body));
  if (!document) return support::error("/config is not json");

  std::optional<std::string> folder;
  if (document->is_object()) {
    auto data = document->find("data");
    if (data != document->end() && data->is_object()) {
      auto path = data->find("path");
      if (path != data->end() && path->is_string() && !path->get<std::string>().empty()) folder = path->get<std::string>();
    }
  }
  if (!folder) folder = default_dir(app.environment());
  if (!folder) return support::error("no data directory to fall back to");
  if (!support::text::is_utf8(*folder)) return support::error("the data path is not utf-8");
  return *folder;
}

void reveal_path(const platform::App& app, const std::string& path, std::function<void(support::Status)> answer) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return answer(support::error(path + " is not there"));
  app.desktop().reveal_folder(path, [answer = std::move(answer)](bool shown) {
    answer(shown ? support::Status() : support::error("Finder refused the folder"));
  });
  // The panel closes as the file manager comes up, whatever it answers.
  panel::dismiss(app, false);
}

}  // namespace vemlo::menubar::paths
