// The power supplies as Linux's /sys/class/power_supply shows them: one folder per supply, one
// value per file. Their changes come from udev where it runs; the lid is logind's (gtk_lid).
#pragma once

#include <memory>
#include <string>

#include "gtk_lid.hpp"
#include "platform/power.hpp"

namespace platform::gtk {

// One reading of a folder shaped like /sys/class/power_supply.
PowerReading read_power_supplies(const std::string& root);

// Where GtkPower looks; tests point each at their own.
struct PowerSources {
  std::string supplies = "/sys/class/power_supply";
  std::string udev_control = "/run/udev/control";  // exists while udev runs
  std::string bus;                                  // logind's bus; "" for the system bus
};

class GtkPower : public Power {
 public:
  explicit GtkPower(PowerSources sources = {});
  ~GtkPower() override;
  GtkPower(const GtkPower&) = delete;
  GtkPower& operator=(const GtkPower&) = delete;

  PowerReading read() override { return read_power_supplies(sources_.supplies); }
  bool watch(std::function<void()> changed) override;
  bool lid_closed() override { return lid_.closed(); }
  bool watch_lid(std::function<void()> changed) override { return lid_.watch(std::move(changed)); }

 private:
  PowerSources sources_;
  Logind lid_;
  GObject* udev_ = nullptr;  // the GUdevClient while udev is watched
};

}  // namespace platform::gtk
