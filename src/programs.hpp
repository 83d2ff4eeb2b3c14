// The system programs we start, by role, so tests can put stand-ins in their place (in code).
#pragma once

#include <memory>
#include <string>

#include "platform/app.hpp"
#include "support/result.hpp"

namespace vemlo {

struct Programs {
  std::string opener = "xdg-open";  // hands a link to the user's browser; found through PATH
};

const Programs& programs(const platform::App& app);

// The first PATH folder holding `name` as a regular file, or `name` itself when it has a "/".
std::optional<std::string> find_in_path(const std::string& name);

// Starts the opener with `url` as its one argument (standard streams inherited) and reaps it on a
// thread of its own; the system's error text when it cannot be started.
support::Status open_url(const platform::App& app, const std::string& url);

}  // namespace vemlo
