// Finds the `vemlo` command-line program and starts its daemon, once, at start-up.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.hpp"
#include "support/process.hpp"
#include "support/result.hpp"

namespace vemlo::daemon {

// Where the "isn't installed" sentence sends the user.
inline constexpr std::string_view INSTALL_PAGE = "https://vemlo.quenlark.com/install";

// Whether a path names an existing regular file, symbolic links followed.
using FileCheck = std::function<bool(const std::string& path)>;
bool is_regular_file(const std::string& path);

// The program paths to try, in order; only candidate 0 when VEMLO_BIN is set (even empty).
std::vector<std::string> candidates(const platform::Environment& env);

// Runs "<program> daemon start" with stdin and stdout on /dev/null and stderr inherited, without
// waiting for it; the error sentence when no program is found or it cannot be started.
support::Status start(const platform::Environment& env, const FileCheck& exists = is_regular_file);

}  // namespace vemlo::daemon

namespace vemlo {

// Waits for a started child on a detached thread so it never lingers as a zombie.
void reap_child(support::process::Child child);

}  // namespace vemlo
