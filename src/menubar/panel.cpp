#include "menubar/panel.hpp"

#include "menubar/daemon.hpp"
#include "menubar/tray.hpp"
#include "window.hpp"

namespace vemlo::menubar::panel {

namespace {

// The converted panel; the window is not converted into one yet, so there is none.
bool has_panel(const platform::App&) { return false; }

}  // namespace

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

void dismiss(const platform::App& app, bool) {
  if (!has_panel(app)) return;
}

void resize_panel(const platform::App& app, double) {
  if (!has_panel(app)) return;
}

void open_chat(const platform::App& app, const std::string& id) {
  if (id.empty()) return;
  for (unsigned char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return;
  }
  dismiss(app, false);
  window::show(app, "/chat/" + id);
}

void quit_app(const platform::App& app) { daemon::quit(app); }

}  // namespace vemlo::menubar::panel

namespace vemlo {

void on_panel_blur(const platform::App& app, const platform::Window& window, const platform::WindowEvent& event) {
  auto* focus = std::get_if<platform::Focused>(&event);
  if (!focus || focus->focused || window.label() != "panel") return;
  menubar::panel::dismiss(app, menubar::tray::pointer_over_item(app));
}

}  // namespace vemlo
