// Stay Awake: keeps the computer from idle sleep for a chosen time by holding a child of the
// keep-awake program. The commands only edit the session under its lock and wake the power
// worker; the worker's pass brings the child and the lid hold in line with the session and the
// power reading, and publishes the record the pages see when it changed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "menubar/lid.hpp"
#include "platform/app.hpp"
#include "platform/power.hpp"
#include "support/clock.hpp"
#include "support/process.hpp"
#include "support/result.hpp"

namespace vemlo::menubar::awake {

// One power reading: on a charger, and the first system battery's charge.
using DevicePower = platform::PowerReading;

// The record the pages see; times are wall-clock milliseconds.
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
  std::optional<std::uint64_t> since_ms;  // monotonic ms; present exactly while it runs
  std::uint64_t accumulated_ms = 0;       // run in the stretches before the current one
  bool operator==(const AwakeSession&) const = default;
};

struct Held {
  std::optional<support::process::Child> caffeinate_child;
  std::optional<lid::Hold> lid_hold;
  std::optional<AwakeSession> awake_session;  // absent = idle
  bool blanked = false;  // the display was put to sleep during the current lid closing
};

class Awake {
 public:
  // `epoch` is the monotonic instant times count from.
  Awake(bool lid_offered, support::Instant epoch) : lid_offered(lid_offered), epoch(epoch) {}

  std::mutex held_mu;
  Held held;  // guarded by held_mu
  // The pass has the lid hold out of `held` while its programs run without the lock; guarded by
  // held_mu, and `lid_returned` tells when it is back.
  bool lid_out = false;
  std::condition_variable lid_returned;

  const bool lid_offered;
  const support::Instant epoch;

  State record() const {
    std::lock_guard lock(record_mu_);
    return record_;
  }
  // Stores `next` when it differs from the record in any member; whether it did.
  bool store(const State& next) {
    std::lock_guard lock(record_mu_);
    if (next == record_) return false;
    record_ = next;
    return true;
  }

 private:
  mutable std::mutex record_mu_;
  State record_;  // the record last published
};

// Stay Awake is allowed on a charger or above 10 % battery.
bool allowed(const DevicePower& power);
// One reading of the computer's power supplies.
DevicePower device_power(const platform::App& app);
// Milliseconds since the holder's epoch on the power keeping clock.
std::uint64_t monotonic_ms(const platform::App& app);
// Both clocks read at one moment: the wall clock in milliseconds since 1970, the monotonic one in
// milliseconds since the epoch.
struct Now {
  std::uint64_t wall = 0;
  std::uint64_t monotonic = 0;
};
// The two clocks now. Their offset is read afresh each time: the monotonic clock stands still
// while the computer sleeps and the wall clock does not.
Now clocks(const platform::App& app);
// The wall clock at a monotonic time, by the offset between the clocks at `now`.
std::uint64_t wall_ms(Now now, std::uint64_t monotonic);
// The wall clock at a monotonic time, by the offset between the clocks as they read now.
std::uint64_t wall_ms(const platform::App& app, std::uint64_t monotonic);

// The record for a session, given whether its child is held, the reading, the lid's state and
// the clocks at the moment of the record.
State record_of(const Awake& awake, const std::optional<AwakeSession>& session, bool child,
                const DevicePower& power, std::optional<lid::LidState> lid, Now now);
// The keep-awake program's arguments for a running session at `now`.
std::vector<std::string> caffeinate_args(const AwakeSession& session, std::uint64_t now, int pid);

// Creates the holder, undoes a lid hold an earlier run left, starts the power worker. Main thread,
// once, at start-up.
void init(const platform::App& app);
// On the way out: ends the child and settles the lid hold, so nothing keeps the computer awake
// after the program has ended. Publishes nothing.
void shutdown(const platform::App& app);
// Ends the child and the lid hold of `held`.
void release(const lid::System& system, Held& held);
// One pass; only the power worker runs it.
void reconcile(const platform::App& app);

State awake_state(const platform::App& app);
support::Status awake_start(const platform::App& app, std::optional<std::uint64_t> seconds);
void awake_pause(const platform::App& app);
support::Status awake_resume(const platform::App& app);
void awake_stop(const platform::App& app);

}  // namespace vemlo::menubar::awake
