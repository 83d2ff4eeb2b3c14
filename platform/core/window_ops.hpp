// A page's operations on its own window ("window:*"): the one place where their JSON arguments
// are read, with their types checked, and their answers written in the pages' convention
// (device pixels, y growing downwards from the top of the primary screen).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "backend.hpp"
#include "support/result.hpp"

namespace platform {

// The answer as JSON text, or the rejection sentence. Main thread.
support::Result<std::string> window_operation(const Backend& backend, const std::string& label, const std::string& op,
                                              const nlohmann::json& args);

}  // namespace platform
