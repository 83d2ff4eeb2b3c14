// Where the daemon keeps its data, and showing a folder in the file manager.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/app.hpp"
#include "support/result.hpp"

namespace vemlo::menubar::paths {

// "vemlo/data" under XDG_DATA_HOME (when set and not empty) or under ~/.local/share; nothing
// without either.
std::optional<std::string> default_dir(
    const std::function<std::optional<std::string>(const char*)>& env = nullptr);

// The data folder the daemon reports in "/config", else the default; the body of `data_dir`.
support::Result<std::string> data_dir(const platform::App& app);

// Shows an existing folder in the file manager and closes the panel; the body of `reveal_path`.
support::Status reveal_path(const platform::App& app, const std::string& path);

}  // namespace vemlo::menubar::paths
