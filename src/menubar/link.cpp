/*
 * Gives each app a single Link, falling back to the defaults when none was registered before the
 * first lookup, and builds daemon addresses from its base.
 */
#include "menubar/link.hpp"

#include <string>

namespace vemlo::menubar {

Link Link::defaults() {
  Link link;
  link.base = "http://127.0.0.1:" + std::to_string(daemon::DAEMON_PORT);
  link.profiles_client = [] {
    return support::http::Client::build({.timeout = std::chrono::seconds(10), .direct = false});
  };
  return link;
}

const Link& link(const platform::App& app) {
  if (auto registered = app.state<Link>()) return *registered;
  app.manage(std::make_shared<Link>(Link::defaults()));  // a racing first use loses harmlessly
  // Looked up again, so that racing callers all get the registered one.
  return *app.state<Link>();
}

std::string daemon::url(const platform::App& app, std::string_view path) { return link(app).base + std::string(path); }

}  // namespace vemlo::menubar
