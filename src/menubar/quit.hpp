// Quitting: the system's quit request runs the quit flow, which shuts the daemon down first;
// when the session is ending the program ends at once.
#pragma once

#include "platform/app.hpp"

namespace vemlo::menubar::quit {

enum Reply { TERMINATE_CANCEL = 0, TERMINATE_NOW = 1 };

// Installs the quit interception, once per process.
void init(const platform::App& app);
// The answer to a quit request from outside.
Reply should_terminate(bool system_is_leaving);

}  // namespace vemlo::menubar::quit
