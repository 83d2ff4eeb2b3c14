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
  return {};
}

}  // namespace vemlo::menubar::tray
