// The chat window's module: the start-up problem handed to the chat page, and opening the window.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/app.hpp"

namespace vemlo::window {

// Every size of the chat window is multiplied by it; 1.0 while unset.
double text_scale();
// The daemon launcher's sentence when the daemon could not be started at launch.
std::optional<std::string> problem();

// Sets the scale to 1.0 and keeps `problem`, once; later calls change nothing.
void init(std::optional<std::string> problem);

// Opens or brings forward the chat window at `route`. Callable from any thread.
void show(const platform::App& app, std::optional<std::string> route);

// The requests `show` has had so far, oldest first (the chat window itself is not built yet).
std::vector<std::optional<std::string>> shown();

}  // namespace vemlo::window
