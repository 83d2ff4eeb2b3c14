#include "menubar/account.hpp"

#include "support/json.hpp"

namespace vemlo::menubar::account {

std::string to_json(const State& state) {
  using support::json::Ordered;
  if (auto* local = std::get_if<Local>(&state)) {
    return support::json::write(Ordered{{"state", "local"}, {"did", local->did}, {"nickname", local->nickname}});
  }
  return support::json::write(Ordered{{"state", std::holds_alternative<None>(state) ? "none" : "unknown"}});
}

State current(const platform::App& app) { return app.state<Account>()->current(); }

void set(const platform::App& app, const State& state) {
  app.state<Account>()->set(app, state, "account://state", to_json);
}

}  // namespace vemlo::menubar::account
