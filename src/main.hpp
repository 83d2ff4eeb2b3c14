// Start-up: the application is assembled in a fixed order, its configuration built on a thread
// of its own, and the event loop run on the main thread. The hooks hand control back to us.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/app.hpp"
#include "platform/config.hpp"
#include "support/result.hpp"

namespace vemlo {

support::Status on_setup(const platform::App& app);
void on_run_event(const platform::App& app, const platform::RunEvent& event);
void on_second_instance(const platform::App& app, std::vector<std::string> args, std::string cwd);

// Whether one argument, the program path included, is exactly "--background".
bool in_background(const std::vector<std::string>& args);

struct Launch {
  std::function<support::Result<platform::AppConfig>()> build_config;
  std::string socket_path;  // empty: the well-known path
  platform::Environment environment = platform::Environment::process();
};

// The whole program; answers the exit status.
int app_main(int argc, char** argv, const Launch& launch);
int app_main(int argc, char** argv);

}  // namespace vemlo
