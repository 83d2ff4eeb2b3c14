// Where the daemon keeps its data, and showing a folder in the file manager.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/app.hpp"
#include "support/result.hpp"

namespace vemlo::menubar::paths {

// "vemlo/data" under the data home (XDG_DATA_HOME when it is an absolute path, else
// ~/.local/share); nothing without either.
std::optional<std::string> default_dir(const platform::Environment& env);

// The data folder the daemon reports in "/config", else the default; the body of `data_dir`.
support::Result<std::string> data_dir(const platform::App& app);

// Shows an existing folder in the file manager and closes the panel; the body of `reveal_path`.
// `answer` runs once: at once for a path that is not a folder, else on the main thread when the
// file manager has answered. Main thread.
void reveal_path(const platform::App& app, const std::string& path, std::function<void(support::Status)> answer);

}  // namespace vemlo::menubar::paths
