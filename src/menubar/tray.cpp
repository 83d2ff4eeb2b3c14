#include "menubar/tray.hpp"

#include <cstdio>
#include <cstdlib>

namespace vemlo::menubar::tray {

support::Status init(const platform::App& app) {
  if (!app.is_main_thread()) {
    std::fputs("setup runs on the main thread\n", stderr);
    std::abort();
  }
  app.manage(std::make_shared<PressState>());
  app.manage(std::make_shared<Look>());
  return {};
}

void set_live(const platform::App& app, bool live) {
  if (!app.is_main_thread()) return;
  if (auto look = app.state<Look>()) look->live.store(live);
}

}  // namespace vemlo::menubar::tray

namespace vemlo::menubar::tray {

bool pointer_over_item(const platform::App&) { return false; }

}  // namespace vemlo::menubar::tray
