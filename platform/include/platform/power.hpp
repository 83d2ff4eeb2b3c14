// The computer's power supplies.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace platform {

struct PowerReading {
  bool plugged_in = false;                      // an outside supply powers the computer
  std::optional<std::uint8_t> battery_percent;  // the first system battery's charge, 0 to 100
  bool operator==(const PowerReading&) const = default;
};

class Power {
 public:
  virtual ~Power() = default;

  // One reading. Supplies that power a device of their own (a wireless mouse's battery) are not
  // the computer's and are left out first; a computer with no supply left runs on mains. Any
  // thread; it reads files, so never under a lock that the main thread waits on.
  virtual PowerReading read() = 0;

  // Calls `changed` on the main thread each time a supply comes, goes or changes. false when the
  // system offers no way to learn of it. Main thread, once.
  virtual bool watch(std::function<void()> changed) = 0;

  // Whether the computer's lid is closed; false without a lid or a way to tell. Any thread; it may
  // ask the system, so never under a lock that the main thread waits on.
  virtual bool lid_closed() = 0;
  // Calls `changed` on the main thread each time the lid opens or closes. false when the system
  // offers no way to learn of it. Main thread, once.
  virtual bool watch_lid(std::function<void()> changed) = 0;
};

}  // namespace platform
