#include "menubar/sessions.hpp"

#include "support/json.hpp"

namespace vemlo::menubar::sessions {

std::string to_json(const State& state) {
  using support::json::Ordered;
  auto* ready = std::get_if<Ready>(&state);
  if (!ready) return support::json::write(Ordered{{"state", "unknown"}});
  Ordered list = Ordered::array();
  for (const auto& s : ready->sessions) {
    list.push_back(Ordered{{"id", s.id}, {"name", s.name}, {"createdAt", s.created_at}});
  }
  return support::json::write(Ordered{{"state", "ready"}, {"sessions", std::move(list)}});
}

State sessions_state(const platform::App& app) { return app.state<Sessions>()->current(); }

void set(const platform::App& app, const State& state) {
  app.state<Sessions>()->set(app, state, "sessions://state", to_json);
}

}  // namespace vemlo::menubar::sessions
