#include "menubar/remote.hpp"

#include "support/json.hpp"

namespace vemlo::menubar::remote {

std::string to_json(const State& state) {
  using support::json::Ordered;
  if (auto* sharing = std::get_if<Sharing>(&state)) {
    return support::json::write(Ordered{{"state", "sharing"}, {"ticket", sharing->ticket}});
  }
  return support::json::write(Ordered{{"state", std::holds_alternative<Off>(state) ? "off" : "unknown"}});
}

State current(const platform::App& app) { return app.state<Remote>()->current(); }

State remote_state(const platform::App& app) { return current(app); }

void set(const platform::App& app, const State& state) {
  app.state<Remote>()->set(app, state, "remote://state", to_json);
}

}  // namespace vemlo::menubar::remote
