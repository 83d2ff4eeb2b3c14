#pragma once

#include "platform/app.hpp"
#include "support/result.hpp"

namespace vemlo::menubar {

// The menu-bar set-up: panel, status item, the mirrored state holders, Stay Awake, the daemon
// link and the panel's warm-up, in that order.
support::Status init(const platform::App& app);

}  // namespace vemlo::menubar
