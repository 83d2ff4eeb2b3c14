#include "menubar/quit.hpp"

#include <memory>
#include <mutex>
#include <optional>

namespace vemlo::menubar::quit {

namespace {

std::mutex app_mu;
std::optional<platform::App> APP;

}  // namespace

void init(const platform::App& app) {
  std::lock_guard lock(app_mu);
  if (APP) return;
  APP = app;
}

}  // namespace vemlo::menubar::quit
