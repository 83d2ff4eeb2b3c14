/*
 * Puts the icon in the tray and turns its mouse events into panel, menu and login actions. Setup
 * shows the icon, then registers the press state, the menu and the item with the app, where later
 * calls look them up. A press and its release each advance one counter, and the delayed hold acts
 * only if the counter still equals the number its press took. The release reads the held flag to
 * choose between closing a held panel and toggling it.
 */
#include "menubar/tray.hpp"

#include <cstdio>
#include <cstdlib>

#include "config/config.hpp"
#include "login.hpp"
#include "menubar/delays.hpp"
#include "menubar/panel.hpp"
#include "menubar/watch.hpp"
#include "window.hpp"

namespace vemlo::menubar::tray {

namespace {

[[noreturn]] void stop(const char* why) {
  std::fprintf(stderr, "%s\n", why);
  std::abort();
}

// The thread is checked before the lookup, so code on other threads never gets the pointer.
// Callers must handle null, which also covers the time before setup registers the item.
platform::StatusItem* item_on_main(const platform::App& app) {
  if (!app.is_main_thread()) return nullptr;
  auto registered = app.state<StatusItem>();
  return registered ? registered->item : nullptr;
}

// The check is left empty, which is different from false: the row has no check at all until a
// caller sets one.
platform::MenuEntry entry(std::string title, std::string key, std::function<void()> action) {
  return platform::MenuEntry{std::move(title), std::move(key), std::nullopt, std::move(action)};
}

}  // namespace

support::Status init(const platform::App& app) {
  if (!app.is_main_thread()) stop("setup runs on the main thread");
  // The event closures and the menu actions share ownership of the target, so it lives as long as
  // one of them does.
  auto target = std::make_shared<StatusTarget>(app);
  auto& item = app.status_item();
  platform::StatusItemEvents events{
      [target] { target->mouse_down(); },
      [target] { target->mouse_up(); },
      [target] { target->right_mouse_down(); },
  };
  if (!item.show(config::tray_icon(), std::move(events))) stop("the icon is a valid PDF");
  item.set_alpha(IDLE_ALPHA);
  app.manage(std::make_shared<PressState>());
  auto menu = std::make_shared<StatusMenu>();
  menu->entries = build_menu(app, target);
  item.set_menu(menu->entries);
  app.manage(menu);
  // Registered last, so lookups through item_on_main find nothing until the icon, its opacity and
  // its menu are in place.
  app.manage(std::make_shared<StatusItem>(StatusItem{&item}));
  return {};
}

// Reads the login service once, while building. StatusTarget::login later finds its row by the
// exact title "Start at Login", so the two strings must stay the same.
std::vector<platform::MenuEntry> build_menu(const platform::App& app, const std::shared_ptr<StatusTarget>& target) {
  auto start_at_login = entry("Start at Login", "", [target] { target->login(); });
  start_at_login.checked = login::enabled(app);
  platform::MenuEntry separator;
  separator.separator = true;
  return {entry("Open Vemlo", "o", [target] { target->open(); }), std::move(start_at_login), std::move(separator),
          entry("Quit Vemlo", "q", [target] { target->quit(); })};
}

void StatusTarget::mouse_down() {
  auto alive = app_.lock();
  if (!alive) return;
  const auto& app = *alive;
  auto press = app.state<PressState>();
  if (!press) return;
  // fetch_add returns the old value, so adding 1 gives the counter's new value: the first press
  // gets token 1, and its release moves the counter to 2.
  std::uint64_t token = press->counter.fetch_add(1) + 1;
  press->held.store(false);
  remember_position();
  press_hold_timer(app, token);
}

void StatusTarget::mouse_up() {
  auto alive = app_.lock();
  if (!alive) return;
  const auto& app = *alive;
  auto press = app.state<PressState>();
  if (!press) return;
  press->counter.fetch_add(1);  // voids a pending hold
  remember_position();
  // Reads and clears the flag in one step. A press that was held closes the panel without the
  // fade; a shorter one toggles it.
  if (press->held.exchange(false)) {
    panel::dismiss(app, false);
  } else {
    panel::toggle(app);
  }
}

void StatusTarget::right_mouse_down() {
  auto alive = app_.lock();
  if (!alive) return;
  const auto& app = *alive;
  auto menu = app.state<StatusMenu>();
  auto* item = item_on_main(app);
  if (!menu || !item) return;
  std::vector<platform::MenuEntry> entries;
  {
    // The entries are copied under the lock and shown after it is released, because login takes
    // the same mutex, which is not recursive.
    std::lock_guard lock(menu->mu);
    entries = menu->entries;
  }
  item->pop_up(std::move(entries));
}

void StatusTarget::open() {
  if (auto app = app_.lock()) window::show(*app, std::nullopt);
}

void StatusTarget::quit() {
  if (auto app = app_.lock()) daemon::quit(*app);
}

void StatusTarget::login() {
  auto alive = app_.lock();
  if (!alive) return;
  const auto& app = *alive;
  auto* service = app.autostart();
  if (!service) {
    std::fputs("[login] couldn't change start at login: start at login is not available\n", stderr);
  } else {
    // The direction comes from the service's present state, not from the menu's check, which may
    // be out of date.
    auto changed = login::enabled(app) ? service->disable() : service->enable();
    if (!changed) std::fprintf(stderr, "[login] couldn't change start at login: %s\n", changed.error().c_str());
  }
  // The check shows what is true now, after a failure too.
  bool on = login::enabled(app);
  if (auto menu = app.state<StatusMenu>()) {
    std::vector<platform::MenuEntry> entries;
    {
      std::lock_guard lock(menu->mu);
      for (auto& e : menu->entries) {
        if (e.title == "Start at Login") e.checked = on;
      }
      entries = menu->entries;
    }
    // Trays that show the menu themselves get the new check too.
    if (auto* item = item_on_main(app)) item->set_menu(std::move(entries));
  }
}

void StatusTarget::remember_position() {
  auto alive = app_.lock();
  if (!alive) return;
  const auto& app = *alive;
  auto* item = item_on_main(app);
  if (!item) return;
  auto frame = item->frame();
  // Without a frame the panel keeps the last position it was given.
  if (!frame) return;
  panel::set_tray_frame(app, *frame);
}

void press_hold_timer(const platform::App& app, std::uint64_t token) {
  delays(app).after(app, HOLD, [app, token] { press_hold_fire(app, token); });
}

// Timers are not cancelled; a stale one runs and stops here. Press, release and press again within
// 150 ms leave the counter at 3, so the first timer's token 1 no longer matches.
void press_hold_fire(const platform::App& app, std::uint64_t token) {
  auto press = app.state<PressState>();
  if (!press || press->counter.load() != token) return;
  press->held.store(true);
  panel::show(app);
}

void set_highlighted(const platform::App& app, bool on) {
  if (auto* item = item_on_main(app)) item->set_highlighted(on);
}

void set_live(const platform::App& app, bool live) {
  if (auto* item = item_on_main(app)) item->set_alpha(live ? LIVE_ALPHA : IDLE_ALPHA);
}

bool pointer_over_item(const platform::App& app) {
  auto* item = item_on_main(app);
  if (!item) return false;
  auto frame = item->frame();
  auto pointer = app.screens().pointer();
  if (!frame || !pointer) return false;
  return frame->x <= pointer->x && pointer->x <= frame->x + frame->width && frame->y <= pointer->y &&
         pointer->y <= frame->y + frame->height;
}

}  // namespace vemlo::menubar::tray
