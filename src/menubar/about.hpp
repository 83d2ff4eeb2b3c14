// The About item of the application menu carries the daemon's version.
#pragma once

#include <string>

#include "platform/app.hpp"

namespace vemlo::menubar::about {

// Rebuilds the About item with `version` when it is a plain version (a digit first, no white space).
void show(const platform::App& app, const std::string& version);

}  // namespace vemlo::menubar::about
