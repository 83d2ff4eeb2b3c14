#include "menubar/panel.hpp"

namespace vemlo::menubar::panel {

support::Status init(const platform::App& app) {
  app.manage(std::make_shared<PanelState>());
  return {};
}

void warm_up(const platform::App& app) {
  auto state = app.state<PanelState>();
  if (!state) return;
  std::lock_guard lock(state->warming_mu);
  state->warming = true;
}

bool finish_warm_up(const platform::App& app) {
  auto state = app.state<PanelState>();
  if (!state) return false;
  std::lock_guard lock(state->warming_mu);
  bool was = state->warming;
  state->warming = false;
  return was;
}

}  // namespace vemlo::menubar::panel

namespace vemlo {

void on_panel_blur(const platform::App&, const platform::Window&, const platform::WindowEvent&) {
  // The panel is not converted yet, so there is nothing to dismiss on a focus loss.
}

}  // namespace vemlo
