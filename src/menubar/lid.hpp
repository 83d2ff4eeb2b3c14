// The lid hold: while Stay Awake runs, system sleep is held off so the computer stays awake with
// its lid closed. Turning sleep off outlives this process, so a marker file says that we did it
// and a guard shell holding a pipe from us turns sleep back on as soon as that pipe closes,
// however we end; the next start undoes what both left behind.
//
// Also here: the table of what power keeping reaches outside the program (the system programs,
// how long any of them is waited for, the power-management root's flags, the clocks), injected in
// code so that no environment variable can choose which program runs as sudo.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/app.hpp"
#include "support/clock.hpp"
#include "support/process.hpp"

namespace vemlo::menubar::lid {

struct System {
  std::string caffeinate;  // the keep-awake program: -i, -t seconds, -w pid
  // How long the keep-awake program has to say that it holds something (it gives up sooner).
  std::chrono::milliseconds ready_limit{3000};
  std::string pkgutil = "/usr/sbin/pkgutil";
  std::string sudo = "/usr/bin/sudo";
  std::string pmset = "/usr/bin/pmset";
  std::string sh = "/bin/sh";
  // The longest any of these programs is waited for: a hung one is killed, never waited on forever.
  std::chrono::milliseconds wait_limit{5000};
  // The power-management root's boolean properties by key ("AppleClamshellState", "SleepDisabled");
  // empty when there is no root service, and then every property reads false. Worker thread.
  std::function<bool(const std::string& key)> root;
  // The monotonic clock Stay Awake counts in, and the wall clock in milliseconds since 1970.
  const support::Clock* clock = &support::real_clock();
  std::function<std::uint64_t()> wall_ms;
  // Start the power worker and the notifications at start-up; tests that run passes themselves
  // leave them off.
  bool watch = true;
};

// The table the program runs with on this system: the keep-awake program beside this program's
// own file, the fixed system paths, the lid read from the power port and no "SleepDisabled" (this
// system has no such setting).
System system_defaults(const platform::App& app);
// The table registered with the app; the system's own, registered now, when none is.
const System& system(const platform::App& app);

enum class LidState { Held, Refused, Cleared };
// "held", "refused", "cleared".
const char* name(LidState state);

struct Hold {
  std::optional<std::filesystem::path> marker_path;  // absent when the app folder cannot be resolved
  std::optional<support::process::Child> guard;      // its standard input is our pipe
  bool ours = false;                                 // we turned system sleep off for this hold
  std::optional<LidState> lid_state;                 // absent = undecided
};

// The guard's script: ignores hang-up, interrupt and terminate, reads its input to the end, then
// runs the restore command and removes the marker when that worked.
extern const char* const GUARD_SCRIPT;

// Whether the installer recorded the command-line program's package: asks pkgutil once.
bool offered(const System& system);
// "closed-display" in the app's own folder under the data home; absent when that cannot be
// resolved.
std::optional<std::filesystem::path> marker(const platform::App& app);
// One boolean property of the root service; false without one or without the property.
bool flag(const System& system, const std::string& key);
// sudo -n pmset -a disablesleep 1 (on) or 0; true exactly when it exits with 0.
bool set(const System& system, bool on);
// pmset displaysleepnow; the outcome is ignored.
void blank(const System& system);
// Makes sure the marker exists and a guard runs.
bool arm(const System& system, Hold& hold);
// One step of the hold's state machine; the state it is in afterwards.
LidState keep(const System& system, Hold& hold);
// Turns sleep back on if this hold turned it off.
void settle(const System& system, Hold& hold);
// Ends the guard without its restore.
void disarm(Hold& hold);
// settle, then disarm, then the hold is gone.
void release(const System& system, Hold hold);
// At start-up: undoes a hold that an earlier run left behind.
void recover(const platform::App& app, const System& system);

}  // namespace vemlo::menubar::lid
