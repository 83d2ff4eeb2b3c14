// Start at login, as the status item's menu shows it.
#pragma once

#include "platform/app.hpp"

namespace vemlo::login {

// Whether start at login is on; false when the service cannot tell (or there is none).
bool enabled(const platform::App& app);

}  // namespace vemlo::login
