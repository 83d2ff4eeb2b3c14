#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/screens.hpp"

namespace platform::fake {

// Screens and a pointer that a test sets.
class FakeScreens : public Screens {
 public:
  std::vector<Screen> all() override;
  std::optional<Screen> main() override;
  std::optional<Point> pointer() override;

  std::optional<std::vector<Screen>> online() override;
  bool watch(std::function<void()> changed) override;

  void set(std::vector<Screen> screens, std::optional<Point> pointer = std::nullopt);
  // online() answers nullopt while set.
  void set_unreadable(bool unreadable) { unreadable_ = unreadable; }
  // watch() answers false while set.
  void refuse_watch(bool refuse) { refuse_watch_ = refuse; }
  int watches() const { return watches_.load(); }
  // A screen came or went: the watcher's callback, once (main thread).
  void screens_changed();

 private:
  mutable std::mutex mu_;
  std::vector<Screen> screens_{Screen{"Fake", {0, 0, 1600, 1000}, {0, 0, 1600, 970}, 1}};
  std::optional<Point> pointer_;
  std::function<void()> changed_;
  std::atomic<bool> unreadable_{false};
  std::atomic<bool> refuse_watch_{false};
  std::atomic<int> watches_{0};
};

}  // namespace platform::fake
