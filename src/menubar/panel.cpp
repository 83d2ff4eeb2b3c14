#include "menubar/panel.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "menubar/delays.hpp"
#include "menubar/sessions.hpp"
#include "menubar/tray.hpp"
#include "menubar/watch.hpp"
#include "window.hpp"

namespace vemlo::menubar::panel {

namespace {

std::shared_ptr<platform::PanelWindow> find_panel(const platform::App& app) {
  auto* panels = app.panels();
  return panels ? panels->find("panel") : nullptr;
}

// The screen the panel is on: the one holding most of it; nullopt when it is on none.
std::optional<platform::Screen> screen_of(const platform::Rect& frame, const std::vector<platform::Screen>& screens) {
  std::optional<platform::Screen> best;
  double best_area = 0;
  for (const auto& screen : screens) {
    const auto& s = screen.frame;
    double w = std::min(frame.x + frame.width, s.x + s.width) - std::max(frame.x, s.x);
    double h = std::min(frame.y + frame.height, s.y + s.height) - std::max(frame.y, s.y);
    if (w > 0 && h > 0 && w * h > best_area) {
      best_area = w * h;
      best = screen;
    }
  }
  return best;
}

// Where the item was last pressed: its centre, and its frame when the tray told it.
struct TrayPosition {
  std::optional<std::pair<double, double>> centre;
  std::optional<platform::Rect> frame;
};

void place(const platform::App& app, platform::PanelWindow& panel, const TrayPosition& tray, PanelState* state) {
  const auto& centre = tray.centre;
  auto& screens = app.screens();
  std::optional<platform::Screen> screen;
  bool held = false;
  if (centre) {
    screen = platform::holding(screens.all(), {centre->first, centre->second});
    held = screen.has_value();
  }
  if (!screen) screen = screens.main();
  if (!screen) return;
  const auto& v = screen->visible;
  auto p = panel.frame();
  double lo = v.x + SIDE_MARGIN;
  double hi = std::max(lo, v.x + v.width - p.width - SIDE_MARGIN);
  double x = centre ? std::clamp(centre->first - p.width * 0.5, lo, hi) : hi;
  // Under the item, at the top of the work area; a tray in the lower half of its screen (a
  // desktop's bottom panel) gets the panel above it instead, at the bottom of the work area. A
  // tray that reserves no space leaves its icon inside the work area: the panel then starts past
  // the icon's frame, or the next click on the icon would land in the panel.
  std::optional<platform::Rect> icon = held ? tray.frame : std::nullopt;
  bool from_bottom = held && centre->second < screen->frame.y + screen->frame.height * 0.5;
  double y = 0, room = 0;
  if (from_bottom) {
    y = icon ? std::max(v.y, icon->y + icon->height) : v.y;
    room = v.y + v.height - y;
  } else {
    double top = icon ? std::min(v.y + v.height, icon->y) : v.y + v.height;
    y = top - p.height;
    room = top - v.y;
  }
  if (state) {
    state->from_bottom.store(from_bottom);
    state->room.store(room);
  }
  panel.set_frame({x, y, p.width, p.height}, false);
}

void refresh_on_show(const platform::App& app) {
  try {
    app.spawn([app] { sessions::refresh(app); });
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "[panel] could not refresh the chats: %s\n", e.what());
  }
}

void warm_up_timeout(const platform::App& app) {
  if (finish_warm_up(app)) std::fputs("[panel] warm-up timed out waiting for the first frame\n", stderr);
}

void fade_finish(const platform::App& app, std::uint64_t token) {
  auto state = app.state<PanelState>();
  if (!state || state->generation.load() != token) return;
  if (auto panel = find_panel(app)) {
    panel->hide();
    panel->set_alpha(1.0);
  }
}

}  // namespace

support::Status init(const platform::App& app) {
  app.manage(std::make_shared<PanelState>());
  if (!app.window("panel")) {
    std::fputs("the `panel` window is declared in the application configuration\n", stderr);
    std::abort();
  }
  auto* panels = app.panels();
  if (!panels) return support::error("no panel converter is registered");
  auto converted = panels->convert("panel");
  if (!converted) return support::error(converted.error());
  auto& panel = **converted;
  panel.set_transparent(true);
  panel.set_level(WINDOW_LEVEL);
  panel.set_style_mask(STYLE_MASK);
  panel.set_collection_behaviour(COLLECTION_BEHAVIOUR);
  panel.set_shadow(true);
  panel.set_corner_radius(CORNER_RADIUS);
  return {};
}

void warm_up(const platform::App& app) {
  if (auto state = app.state<PanelState>()) {
    std::lock_guard lock(state->warming_mu);
    state->warming = true;
  }
  if (auto panel = find_panel(app)) {
    // Drawn once, unseen, so the first opening shows a finished page.
    panel->set_alpha(0.0);
    panel->order_front_regardless();
  }
  delays(app).after(app, WARM_UP_LIMIT, [app] { warm_up_timeout(app); });
}

bool finish_warm_up(const platform::App& app) {
  auto state = app.state<PanelState>();
  if (!state) return false;
  std::lock_guard lock(state->warming_mu);
  if (!state->warming) return false;
  state->warming = false;
  if (auto panel = find_panel(app)) {
    panel->hide();
    panel->set_alpha(1.0);
  }
  return true;
}

void show(const platform::App& app) {
  auto state = app.state<PanelState>();
  if (state) {
    {
      std::lock_guard lock(state->warming_mu);
      state->warming = false;
    }
    state->generation.fetch_add(1);
  }
  if (auto panel = find_panel(app)) {
    TrayPosition tray;
    if (state) {
      std::lock_guard lock(state->tray_center_mu);
      tray = {state->tray_center, state->tray_frame};
    }
    // Screens are read on the main thread only; elsewhere the panel keeps its place.
    if (app.is_main_thread()) place(app, *panel, tray, state.get());
    panel->set_alpha(1.0);
    panel->show_and_make_key();
    tray::set_highlighted(app, true);
  }
  refresh_on_show(app);
}

void toggle(const platform::App& app) {
  auto panel = find_panel(app);
  if (!panel) return;
  auto state = app.state<PanelState>();
  bool warming = false;
  std::optional<support::Instant> dismissed_at;
  if (state) {
    {
      std::lock_guard lock(state->warming_mu);
      warming = state->warming;
    }
    std::lock_guard lock(state->dismissed_at_mu);
    dismissed_at = state->dismissed_at;
  }
  // The click that closed the panel must not open it again.
  if (dismissed_at && delays(app).clock->now() - *dismissed_at < REOPEN_GUARD) return;
  if (warming || !panel->is_visible()) {
    show(app);
  } else {
    dismiss(app, true);
  }
}

void dismiss(const platform::App& app, bool animated) {
  auto panel = find_panel(app);
  if (!panel) return;
  tray::set_highlighted(app, false);
  if (!panel->is_visible()) return;
  auto state = app.state<PanelState>();
  if (!state) {
    panel->hide();
    return;
  }
  {
    std::lock_guard lock(state->dismissed_at_mu);
    state->dismissed_at = delays(app).clock->now();
  }
  std::uint64_t token = state->generation.fetch_add(1) + 1;
  if (animated) {
    panel->animate_alpha(0.0, FADE);
    delays(app).after(app, FADE, [app, token] { fade_finish(app, token); });
  } else {
    panel->hide();
    panel->set_alpha(1.0);
  }
}

void set_tray_center(const platform::App& app, double x, double y) {
  auto state = app.state<PanelState>();
  if (!state) return;
  std::lock_guard lock(state->tray_center_mu);
  state->tray_center = {x, y};
  state->tray_frame.reset();
}

void set_tray_frame(const platform::App& app, const platform::Rect& frame) {
  auto state = app.state<PanelState>();
  if (!state) return;
  std::lock_guard lock(state->tray_center_mu);
  state->tray_center = {frame.x + frame.width * 0.5, frame.y + frame.height * 0.5};
  state->tray_frame = frame;
}

void resize_panel(const platform::App& app, double height) {
  (void)app.post([app, height] { set_height(app, height); });
}

void set_height(const platform::App& app, double h) {
  auto panel = find_panel(app);
  if (!panel) return;
  auto p = panel->frame();
  auto& screens = app.screens();
  auto screen = screen_of(p, screens.all());
  // A panel on no screen is still bounded by a screen, never by the page's own number.
  if (!screen) screen = screens.main();
  auto state = app.state<PanelState>();
  double upper = screen ? screen->visible.height - HEIGHT_MARGIN : h;
  // Below an icon that the work area holds, the panel has less than the work area's height.
  double room = state ? state->room.load() : 0;
  if (room > 0) upper = std::min(upper, room - HEIGHT_MARGIN);
  upper = std::max(upper, MIN_HEIGHT);
  double height = std::clamp(h, MIN_HEIGHT, upper);
  if (std::abs(height - p.height) < RESIZE_THRESHOLD) return;
  // The edge next to the status item stays where it is: the top one, or the bottom one above a
  // tray at the bottom.
  bool from_bottom = state && state->from_bottom.load();
  double y = from_bottom ? p.y : p.y + p.height - height;
  panel->set_frame({p.x, y, p.width, height}, true);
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
