// Quitting: the app handle kept for outside quit requests.
#pragma once

#include "platform/app.hpp"

namespace vemlo::menubar::quit {

// Installs the quit interception, once per process.
void init(const platform::App& app);

}  // namespace vemlo::menubar::quit
