#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/power.hpp"

namespace platform::fake {

// A power reading and a lid that a test sets: on mains with no battery and the lid open until
// then.
class FakePower : public Power {
 public:
  PowerReading read() override;
  bool watch(std::function<void()> changed) override;
  bool lid_closed() override { return lid_closed_.load(); }
  bool watch_lid(std::function<void()> changed) override;

  void set(PowerReading reading);
  int reads() const { return reads_.load(); }
  // Both watches answer false while set.
  void refuse_watches(bool refuse) { refuse_watches_ = refuse; }
  // How many times each was asked for: {supplies, lid}.
  std::pair<int, int> watches() const { return {supply_watches_.load(), lid_watches_.load()}; }
  // A supply changed: the watcher's callback, once (main thread).
  void supplies_changed();
  // The lid moves; the lid watcher's callback runs when it changed (main thread).
  void set_lid_closed(bool closed);

 private:
  std::mutex mu_;
  PowerReading reading_{true, std::nullopt};
  std::atomic<int> reads_{0};
  std::atomic<bool> lid_closed_{false};
  std::atomic<bool> refuse_watches_{false};
  std::atomic<int> supply_watches_{0}, lid_watches_{0};
  std::function<void()> supplies_changed_, lid_changed_;
};

}  // namespace platform::fake
