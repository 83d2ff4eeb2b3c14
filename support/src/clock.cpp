/*
 * Implements a real clock over the steady clock and a fake one whose sleeps only add to a
 * mutex-guarded instant.
 */
#include "support/clock.hpp"

#include <thread>

namespace support {
namespace {

class RealClock final : public Clock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  void sleep_for(Duration d) override { std::this_thread::sleep_for(d); }
};

}  // namespace

Clock& real_clock() {
  // Built on the first call, which is thread-safe for a local static.
  static RealClock clock;
  return clock;
}

Instant FakeClock::now() const {
  std::lock_guard lock(mu_);
  return now_;
}

// Must not hold mu_ here: advance locks it, and it is not recursive.
void FakeClock::sleep_for(Duration d) { advance(d); }

void FakeClock::advance(Duration d) {
  // Time never runs backwards, whatever a caller computes.
  if (d <= Duration::zero()) return;
  std::lock_guard lock(mu_);
  now_ += d;
}

}  // namespace support
