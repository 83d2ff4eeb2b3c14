// The pages' commands: looked up by exact name, arguments decoded, run on the main thread or as
// a task, answered with JSON or one error sentence.
#pragma once

#include "platform/app.hpp"
#include "platform/invocation.hpp"

namespace vemlo {

// false: not one of the program's commands (the shell then answers "Command <name> not found").
bool dispatch_command(const platform::App& app, platform::Invocation& call);

}  // namespace vemlo
