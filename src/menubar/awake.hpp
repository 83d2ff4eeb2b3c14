// Stay Awake: keeps the computer from idle sleep for a chosen time.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/app.hpp"

namespace vemlo::menubar::awake {

struct DevicePower {
  bool plugged_in = false;
  std::optional<std::uint8_t> battery_percent;
  bool operator==(const DevicePower&) const = default;
};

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

class Awake {
 public:
  State record() const {
    std::lock_guard lock(mu_);
    return record_;
  }

 private:
  mutable std::mutex mu_;
  State record_;  // the record last published
};

void init(const platform::App& app);
// On the way out: nothing may keep the computer awake after the program has ended.
void shutdown(const platform::App& app);
State awake_state(const platform::App& app);

}  // namespace vemlo::menubar::awake
