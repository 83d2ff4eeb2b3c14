/*
 * Keeps the daemon's health as a shared record and writes it as JSON for the pages. `init` has to
 * run before `current` and `set`, which use the registered `Daemon` without checking for it; `set`
 * leaves comparing and emitting to the holder.
 */
#include "menubar/daemon.hpp"

#include "support/json.hpp"

namespace vemlo::menubar::daemon {

std::string to_json(const Health& health) {
  using support::json::Ordered;
  Ordered out;
  if (auto* down = std::get_if<Down>(&health)) {
    out = Ordered{{"state", "down"}, {"reason", down->reason}};
  } else if (auto* up = std::get_if<Up>(&health)) {
    out = Ordered{{"state", "up"}, {"version", up->version}};
  } else {
    out = Ordered{{"state", "starting"}};
  }
  return support::json::write(out);
}

std::string url(std::string_view path) {
  return "http://127.0.0.1:" + std::to_string(DAEMON_PORT) + std::string(path);
}

void init(const platform::App& app) { app.manage(std::make_shared<Daemon>()); }

Health current(const platform::App& app) { return app.state<Daemon>()->current(); }

void set(const platform::App& app, const Health& health) {
  app.state<Daemon>()->set(app, health, "daemon://health", to_json);
}

}  // namespace vemlo::menubar::daemon
