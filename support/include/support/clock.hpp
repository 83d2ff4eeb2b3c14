// Time as the program's logic sees it: a monotonic clock and sleeps, replaceable in tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace support {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() const = 0;
  virtual void sleep_for(Duration d) = 0;
};

// The process-wide real clock.
Clock& real_clock();

// A clock that moves only when told to; a sleep advances it by the slept time at once.
class FakeClock : public Clock {
 public:
  Instant now() const override;
  void sleep_for(Duration d) override;
  void advance(Duration d);

 private:
  mutable std::mutex mu_;
  Instant now_{};
};

}  // namespace support
