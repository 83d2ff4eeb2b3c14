#include "gtk_power.hpp"

#include <gudev/gudev.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

namespace platform::gtk {

namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_line(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

std::optional<long long> read_number(const fs::path& file) {
  auto line = read_line(file);
  if (!line) return std::nullopt;
  try {
    std::size_t used = 0;
    long long n = std::stoll(*line, &used);
    if (used != line->size()) return std::nullopt;
    return n;
  } catch (...) {
    return std::nullopt;
  }
}

// The charge in percent: energy, else charge, else the kernel's own capacity figure.
std::optional<std::uint8_t> percent(const fs::path& battery) {
  auto now = read_number(battery / "energy_now");
  auto full = read_number(battery / "energy_full");
  if (!now || !full) {
    now = read_number(battery / "charge_now");
    full = read_number(battery / "charge_full");
  }
  if (!now || !full) {
    now = read_number(battery / "capacity");
    full = 100;
  }
  if (!now || *full <= 0) return std::nullopt;
  long long current = *now < 0 ? 0 : std::min(*now, *full);
  return static_cast<std::uint8_t>(current * 100 / *full);
}

}  // namespace

PowerReading read_power_supplies(const std::string& root) {
  std::error_code error;
  std::vector<fs::path> supplies;
  for (const auto& entry : fs::directory_iterator(root, error)) {
    // A wireless mouse's or keyboard's own battery (and its charger) says nothing of the computer.
    if (read_line(entry.path() / "scope") == "Device") continue;
    supplies.push_back(entry.path());
  }
  std::sort(supplies.begin(), supplies.end());
  // A desktop without any power supply of its own runs on mains.
  if (supplies.empty()) return PowerReading{true, std::nullopt};
  PowerReading power;
  // Any outside supply that is online powers the machine: mains, a USB-C charger, a UPS.
  for (const auto& supply : supplies) {
    auto type = read_line(supply / "type");
    if (!type || *type == "Battery") continue;
    if (read_number(supply / "online") == 1) power.plugged_in = true;
  }
  for (const auto& supply : supplies) {
    if (read_line(supply / "type") != "Battery") continue;
    if (auto charge = percent(supply)) {
      power.battery_percent = charge;
      break;
    }
  }
  return power;
}

namespace {

using Changed = std::function<void()>;

void on_uevent(GUdevClient*, const gchar*, GUdevDevice*, gpointer data) { (*static_cast<Changed*>(data))(); }

void forget_changed(gpointer data, GClosure*) { delete static_cast<Changed*>(data); }

}  // namespace

GtkPower::GtkPower(PowerSources sources) : sources_(std::move(sources)), lid_(sources_.bus) {}

GtkPower::~GtkPower() {
  if (udev_) g_object_unref(udev_);
}

// Without udev nothing announces a change. The watch loop wakes the power pass on every tick and
// the pass reads the supplies, so a poll of our own would only add a wake-up every few seconds.
bool GtkPower::watch(std::function<void()> changed) {
  std::error_code error;
  if (fs::exists(sources_.udev_control, error)) {
    const gchar* subsystems[] = {"power_supply", nullptr};
    GUdevClient* client = g_udev_client_new(subsystems);
    if (client) {
      g_signal_connect_data(client, "uevent", G_CALLBACK(on_uevent), new Changed(std::move(changed)), forget_changed,
                            GConnectFlags(0));
      udev_ = G_OBJECT(client);
      return true;
    }
  }
  return false;
}

}  // namespace platform::gtk
