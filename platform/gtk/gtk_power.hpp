// The power supplies as Linux's /sys/class/power_supply shows them: one folder per supply, one
// value per file.
#pragma once

#include <string>

#include "platform/power.hpp"

namespace platform::gtk {

// One reading of a folder shaped like /sys/class/power_supply.
PowerReading read_power_supplies(const std::string& root);

class GtkPower : public Power {
 public:
  explicit GtkPower(std::string root = "/sys/class/power_supply") : root_(std::move(root)) {}
  PowerReading read() override { return read_power_supplies(root_); }

 private:
  std::string root_;
};

}  // namespace platform::gtk
