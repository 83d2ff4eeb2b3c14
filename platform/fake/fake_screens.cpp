/*
 * Answers screen questions from a list a test sets, the first entry counting as the main screen.
 * set() changes the list silently and screens_changed() then runs the watcher, so a test calls
 * them in that order.
 */
#include "fake_screens.hpp"

namespace platform::fake {

std::vector<Screen> FakeScreens::all() {
  std::lock_guard lock(mu_);
  return screens_;
}

std::optional<Screen> FakeScreens::main() {
  std::lock_guard lock(mu_);
  if (screens_.empty()) return std::nullopt;
  return screens_.front();
}

std::optional<Point> FakeScreens::pointer() {
  std::lock_guard lock(mu_);
  return pointer_;
}

std::optional<std::vector<Screen>> FakeScreens::online() {
  if (unreadable_) return std::nullopt;
  std::lock_guard lock(mu_);
  return screens_;
}

bool FakeScreens::watch(std::function<void()> changed) {
  ++watches_;
  if (refuse_watch_) return false;
  std::lock_guard lock(mu_);
  changed_ = std::move(changed);
  return true;
}

void FakeScreens::screens_changed() {
  std::function<void()> changed;
  {
    std::lock_guard lock(mu_);
    // Copied so that it runs with mu_ free and can call all() or main() without deadlock.
    changed = changed_;
  }
  if (changed) changed();
}

void FakeScreens::set(std::vector<Screen> screens, std::optional<Point> pointer) {
  std::lock_guard lock(mu_);
  screens_ = std::move(screens);
  pointer_ = pointer;
}

}  // namespace platform::fake
