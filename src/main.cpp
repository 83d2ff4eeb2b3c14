/*
 * app_main registers the hooks on a builder, obtains the configuration, then builds and runs the
 * application; the exit status comes from the run or from the step that failed. The setup hook
 * starts the daemon, hands any problem to the window code and sets up the menu bar before it may
 * show a window. Later events bring that window back, refuse an exit or shut the awake part down
 * at the end. A daemon that can't be started is reported but doesn't stop start-up.
 */
#include "main.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>

#include "commands.hpp"
#include "config/config.hpp"
#include "launcher.hpp"
#include "menubar/awake.hpp"
#include "menubar/menubar.hpp"
#include "menubar/panel.hpp"
#include "menubar/quit.hpp"
#include "platform/builder.hpp"
#include "window.hpp"

namespace vemlo {

namespace {

// 8 x 2^20 is 8,388,608 bytes, the 8 MiB named in the message for a failed thread creation; change
// the two together.
constexpr std::size_t kConfigStack = 8u << 20;

// The configuration builder needs a deeper stack than a secondary thread has by default.
std::optional<support::Result<platform::AppConfig>> build_config_on_thread(
    const std::function<support::Result<platform::AppConfig>()>& build) {
  // The thread works on this frame's Job through a pointer, so the join has to come before the
  // return.
  struct Job {
    const std::function<support::Result<platform::AppConfig>()>* build;
    std::optional<support::Result<platform::AppConfig>> result;
  } job{&build, std::nullopt};
  // A builder that throws fails like one that returns an error (nothing may unwind off the thread).
  auto run = [](void* data) -> void* {
    auto* j = static_cast<Job*>(data);
    try {
      j->result.emplace((*j->build)());
    } catch (const std::exception& e) {
      j->result.emplace(support::error(e.what()));
    } catch (...) {
      j->result.emplace(support::error("an unknown exception"));
    }
    return nullptr;
  };
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kConfigStack);
  pthread_t thread;
  int made = pthread_create(&thread, &attributes, run, &job);
  pthread_attr_destroy(&attributes);
  if (made != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  pthread_join(thread, nullptr);
  return std::move(job.result);
}

}  // namespace

bool in_background(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (arg == "--background") return true;
  }
  return false;
}

support::Status on_setup(const platform::App& app) {
  (void)app.set_activation_policy(platform::ActivationPolicy::Accessory);
  std::optional<std::string> problem;
  if (auto started = daemon::start(app.environment()); !started) {
    std::fprintf(stderr, "[daemon] %s\n", started.error().c_str());
    problem = started.error();
  }
  window::init(problem);
  // Unlike a daemon failure, this one is returned as the hook's own failure, and no window is
  // shown.
  if (auto set_up = menubar::init(app); !set_up) return set_up;
  if (in_background(app.args())) return {};
  window::show(app, std::nullopt);
  return {};
}

// An exit request that carries a code is let through, and app.exit(0) counts as one: what matters
// is that a code is present, not its value.
void on_run_event(const platform::App& app, const platform::RunEvent& event) {
  if (std::holds_alternative<platform::Ready>(event)) {
    menubar::quit::init(app);
  } else if (std::holds_alternative<platform::Reopen>(event)) {
    window::show(app, std::nullopt);
  } else if (auto* request = std::get_if<platform::ExitRequested>(&event)) {
    // The last window closing does not end the program: it lives in the menu bar.
    if (!request->code) request->prevent();
  } else if (std::holds_alternative<platform::Exit>(event)) {
    menubar::awake::shutdown(app);
  }
}

// The other launch's arguments and folder are ignored, so a second start with "--background" still
// brings the window forward.
void on_second_instance(const platform::App& app, std::vector<std::string>, std::string) {
  window::show(app, std::nullopt);
}

int app_main(int argc, char** argv, const Launch& launch) {
  platform::Builder builder(argc, argv, launch.environment);
  builder.single_instance(on_second_instance, launch.socket_path)
      .autostart(platform::AutostartMode::LaunchAgent, {"--background"})
      .panel_converter()
      .on_command(dispatch_command)
      .on_window_event(on_panel_blur)
      .setup(on_setup);

  auto config = build_config_on_thread(launch.build_config);
  // An empty outer optional means the thread left no result; a failed inner result carries the
  // builder's message. Both end with 101, which keeps them apart from the 1 of a failed build.
  if (!config || !*config) {
    std::fprintf(stderr, "the application configuration failed during creation: %s\n",
                 config ? (*config).error().c_str() : "no result");
    return 101;
  }
  auto app = builder.build(std::move(config->value()));
  if (!app) {
    std::fprintf(stderr, "failed to start the Vemlo app: %s\n", app.error().c_str());
    return 1;
  }
  return app->run(on_run_event);
}

int app_main(int argc, char** argv) { return app_main(argc, argv, Launch{config::build, ""}); }

}  // namespace vemlo
