/*
 * Answers power questions from values a test sets. set() replaces the reading without telling
 * anyone, and supplies_changed() then runs the supply watcher, while set_lid_closed() does both
 * for the lid.
 */
#include "fake_power.hpp"

namespace platform::fake {

PowerReading FakePower::read() {
  ++reads_;
  std::lock_guard lock(mu_);
  return reading_;
}

void FakePower::set(PowerReading reading) {
  std::lock_guard lock(mu_);
  reading_ = reading;
}

bool FakePower::watch(std::function<void()> changed) {
  ++supply_watches_;
  if (refuse_watches_) return false;
  std::lock_guard lock(mu_);
  supplies_changed_ = std::move(changed);
  return true;
}

bool FakePower::watch_lid(std::function<void()> changed) {
  ++lid_watches_;
  if (refuse_watches_) return false;
  std::lock_guard lock(mu_);
  lid_changed_ = std::move(changed);
  return true;
}

void FakePower::supplies_changed() {
  std::function<void()> changed;
  {
    std::lock_guard lock(mu_);
    // Copied out so that the callback can call read() without deadlock.
    changed = supplies_changed_;
  }
  if (changed) changed();
}

void FakePower::set_lid_closed(bool closed) {
  // exchange() gives the old state, so closing a closed lid calls nobody.
  if (lid_closed_.exchange(closed) == closed) return;
  std::function<void()> changed;
  {
    std::lock_guard lock(mu_);
    changed = lid_changed_;
  }
  if (changed) changed();
}

}  // namespace platform::fake
