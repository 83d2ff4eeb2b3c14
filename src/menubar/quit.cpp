#include "menubar/quit.hpp"

#include <cstdio>
#include <mutex>
#include <optional>

#include "menubar/watch.hpp"

namespace vemlo::menubar::quit {

namespace {

std::mutex app_mu;
std::optional<platform::App> APP;

}  // namespace

void init(const platform::App& app) {
  {
    std::lock_guard lock(app_mu);
    if (APP) return;
    APP = app;
  }
  if (!app.intercept_quit([](bool leaving) { return should_terminate(leaving) == TERMINATE_NOW; })) {
    std::fputs("[quit] the delegate already answers applicationShouldTerminate:\n", stderr);
  }
}

Reply should_terminate(bool system_is_leaving) {
  // Logout, restart or shutdown: end at once, without asking the daemon.
  if (system_is_leaving) return TERMINATE_NOW;
  std::optional<platform::App> app;
  {
    std::lock_guard lock(app_mu);
    app = APP;
  }
  if (!app) return TERMINATE_CANCEL;
  daemon::quit(*app);
  return TERMINATE_CANCEL;
}

}  // namespace vemlo::menubar::quit
