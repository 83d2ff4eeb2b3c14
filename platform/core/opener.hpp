// Handing a link to the user's opener program, shared by the backends that open links.
#pragma once

#include <string>

#include "platform/environment.hpp"
#include "support/result.hpp"

namespace platform {

// Starts `program` (found through the environment's PATH) with `url` as its one argument and its
// standard streams inherited, and reaps it on a thread of its own. Refuses a link that is not an
// outside link; the system's error text when the program cannot be started.
support::Status open_with(const std::string& program, const Environment& environment, const std::string& url);

}  // namespace platform
