// Stay Awake: keeps the computer from idle sleep for a chosen time. The commands only edit the
// session under its lock and wake the power worker; the worker's pass brings the system in line.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/app.hpp"
#include "platform/power.hpp"
#include "support/result.hpp"

namespace vemlo::menubar::awake {

// One power reading: on a charger, and the first system battery's charge.
using DevicePower = platform::PowerReading;

struct State {
  bool active = false;
  bool paused = false;
  std::optional<std::uint64_t> since;
  std::optional<std::uint64_t> until;
  std::optional<std::uint64_t> frozen;
  DevicePower power;
  bool available = false;
  std::optional<std::string> lid;  // "held", "refused" or "cleared"
  bool lid_offered = false;
  bool operator==(const State&) const = default;
};

std::string to_json(const State& state);

struct AwakeSession {
  std::optional<std::uint64_t> limit_ms;
  std::optional<std::uint64_t> since_ms;  // monotonic ms; absent while paused
  std::uint64_t accumulated_ms = 0;
  bool operator==(const AwakeSession&) const = default;
};

class Awake {
 public:
  std::mutex held_mu;
  std::optional<AwakeSession> session;  // guarded by held_mu; absent = idle

  State record() const {
    std::lock_guard lock(record_mu_);
    return record_;
  }

 private:
  mutable std::mutex record_mu_;
  State record_;  // the record last published
};

// Stay Awake is allowed on a charger or above 10 % battery.
bool allowed(const DevicePower& power);
// One reading of the computer's power supplies.
DevicePower device_power(const platform::App& app);
// Milliseconds since the process-wide monotonic epoch.
std::uint64_t monotonic_ms();

void init(const platform::App& app);
// On the way out: nothing may keep the computer awake after the program has ended.
void shutdown(const platform::App& app);
State awake_state(const platform::App& app);
support::Status awake_start(const platform::App& app, std::optional<std::uint64_t> seconds);
void awake_pause(const platform::App& app);
support::Status awake_resume(const platform::App& app);
void awake_stop(const platform::App& app);

}  // namespace vemlo::menubar::awake
