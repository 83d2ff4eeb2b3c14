#pragma once

#include "platform/app.hpp"
#include "support/result.hpp"

namespace vemlo::menubar {

// The menu-bar set-up: panel, status item, the mirrored state holders, Stay Awake, the daemon
// link and the panel's warm-up, in that order.
support::Status init(const platform::App& app);

// Registers the five mirrored state holders in the order of start-up: `Inference`, `Account`,
// `Atproto`, `Sessions`, `Remote`; `Inference`'s change hook sets the status item's live look.
void register_holders(const platform::App& app);

}  // namespace vemlo::menubar
