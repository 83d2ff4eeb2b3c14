// The delayed steps of the menu bar (the 150 ms hold, the 160 ms fade, the 5 s warm-up limit):
// each is a short-lived thread that sleeps, then posts its step to the main thread, where the
// step re-checks the counter or flag it captured. Tests replace the whole seam in code.
#pragma once

#include <chrono>
#include <functional>

#include "platform/app.hpp"
#include "support/clock.hpp"

namespace vemlo::menubar {

struct Delays {
  // When a dismissal happened, for the re-open guard.
  support::Clock* clock = &support::real_clock();
  // Runs `step` on the main thread after `delay` (dropped when the loop has ended first). A
  // thread that cannot be started stops the program with "failed to spawn thread".
  std::function<void(const platform::App&, std::chrono::milliseconds delay, std::function<void()> step)> after;

  static Delays real();
};

// The delays registered with the app; the real ones are registered on first use.
const Delays& delays(const platform::App& app);

}  // namespace vemlo::menubar
