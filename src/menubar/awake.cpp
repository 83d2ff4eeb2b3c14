#include "menubar/awake.hpp"

#include "support/json.hpp"

namespace vemlo::menubar::awake {

std::string to_json(const State& state) {
  using support::json::Ordered;
  auto opt = [](const auto& value) { return value ? Ordered(*value) : Ordered(nullptr); };
  Ordered power{{"pluggedIn", state.power.plugged_in}, {"batteryPercent", opt(state.power.battery_percent)}};
  return support::json::write(Ordered{{"active", state.active},
                                      {"paused", state.paused},
                                      {"since", opt(state.since)},
                                      {"until", opt(state.until)},
                                      {"frozen", opt(state.frozen)},
                                      {"power", power},
                                      {"available", state.available},
                                      {"lid", opt(state.lid)},
                                      {"lidOffered", state.lid_offered}});
}

void init(const platform::App& app) { app.manage(std::make_shared<Awake>()); }

void shutdown(const platform::App&) {
  // Nothing is held yet: no caffeinate child and no lid hold exist before a session starts.
}

State awake_state(const platform::App& app) { return app.state<Awake>()->record(); }

}  // namespace vemlo::menubar::awake
