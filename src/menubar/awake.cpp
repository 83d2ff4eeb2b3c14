#include "menubar/awake.hpp"

#include <chrono>
#include <limits>

#include "menubar/lid.hpp"
#include "support/json.hpp"

namespace vemlo::menubar::awake {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::shared_ptr<Awake> holder(const platform::App& app) { return app.state<Awake>(); }

}  // namespace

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

bool allowed(const DevicePower& power) {
  return power.plugged_in || (power.battery_percent && *power.battery_percent >= 11);
}

DevicePower device_power(const platform::App& app) { return app.power().read(); }

std::uint64_t monotonic_ms() {
  static const auto EPOCH = std::chrono::steady_clock::now();
  auto elapsed = std::chrono::steady_clock::now() - EPOCH;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

void init(const platform::App& app) { app.manage(std::make_shared<Awake>()); }

void shutdown(const platform::App& app) {
  auto awake = holder(app);
  if (!awake) return;
  std::lock_guard lock(awake->held_mu);
  awake->session.reset();
}

State awake_state(const platform::App& app) { return holder(app)->record(); }

support::Status awake_start(const platform::App& app, std::optional<std::uint64_t> seconds) {
  if (!allowed(device_power(app))) return support::error("Connect a charger or charge above 10% to use Stay Awake");
  auto awake = holder(app);
  {
    std::lock_guard lock(awake->held_mu);
    std::optional<std::uint64_t> limit;
    if (seconds) limit = *seconds > kMax / 1000 ? kMax : *seconds * 1000;
    awake->session = AwakeSession{limit, monotonic_ms(), 0};
  }
  lid::WAKE.send();
  return {};
}

void awake_pause(const platform::App& app) {
  std::uint64_t now = monotonic_ms();
  auto awake = holder(app);
  {
    std::lock_guard lock(awake->held_mu);
    if (awake->session && awake->session->since_ms) {
      std::uint64_t ran = now > *awake->session->since_ms ? now - *awake->session->since_ms : 0;
      std::uint64_t& total = awake->session->accumulated_ms;
      total = ran > kMax - total ? kMax : total + ran;
      awake->session->since_ms.reset();
    }
  }
  lid::WAKE.send();
}

support::Status awake_resume(const platform::App& app) {
  if (!allowed(device_power(app))) return support::error("Connect a charger or charge above 10% to resume Stay Awake");
  auto awake = holder(app);
  {
    std::lock_guard lock(awake->held_mu);
    if (awake->session && !awake->session->since_ms) awake->session->since_ms = monotonic_ms();
  }
  lid::WAKE.send();
  return {};
}

void awake_stop(const platform::App& app) {
  auto awake = holder(app);
  {
    std::lock_guard lock(awake->held_mu);
    awake->session.reset();
  }
  lid::WAKE.send();
}

}  // namespace vemlo::menubar::awake
