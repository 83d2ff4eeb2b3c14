// The program as vemlo-desktop assembles it, plus a bench's own thread started once it is set up.
// The bench's script comes first among the arguments; the program sees its own after it.
//
//   return bench::run_program(argc, argv, "usage: bench-x SCRIPT [program arguments]", measure);
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "commands.hpp"
#include "config/config.hpp"
#include "main.hpp"
#include "menubar/panel.hpp"
#include "platform/builder.hpp"

namespace bench {

using Thread = std::function<void(platform::App, std::string script)>;
// Sees every page call before the program does.
using Watch = std::function<void(const platform::Invocation&)>;

inline int run_program(int argc, char** argv, const char* usage, Thread thread, Watch watch = {}) {
  if (argc < 2) {
    std::fprintf(stderr, "%s\n", usage);
    return 2;
  }
  std::ifstream file(argv[1]);
  std::stringstream text;
  text << file.rdbuf();
  std::string script = text.str();
  if (script.empty()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  argv[1] = argv[0];
  ++argv;
  --argc;

  platform::Builder builder(argc, argv, platform::Environment::process());
  builder.single_instance(vemlo::on_second_instance)
      .autostart(platform::AutostartMode::LaunchAgent, {"--background"})
      .panel_converter()
      .on_command([watch](const platform::App& app, platform::Invocation& call) {
        if (watch) watch(call);
        return vemlo::dispatch_command(app, call);
      })
      .on_window_event(vemlo::on_panel_blur)
      .setup([script, thread](const platform::App& app) {
        auto status = vemlo::on_setup(app);
        std::thread(thread, app, script).detach();
        return status;
      });
  auto config = config::build();
  if (!config) {
    std::fprintf(stderr, "the configuration failed: %s\n", config.error().c_str());
    return 101;
  }
  auto app = builder.build(std::move(config.value()));
  if (!app) {
    std::fprintf(stderr, "failed to start: %s\n", app.error().c_str());
    return 1;
  }
  int status = app->run(vemlo::on_run_event);
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace bench
