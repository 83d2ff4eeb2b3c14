// Links the program hands to the user's browser.
#pragma once

#include <string>

#include "platform/app.hpp"
#include "support/result.hpp"

namespace vemlo {

// Hands `url` to the desktop's opener (one argument, not waited for); the system's error text
// when it cannot be started.
support::Status open_url(const platform::App& app, const std::string& url);

}  // namespace vemlo
