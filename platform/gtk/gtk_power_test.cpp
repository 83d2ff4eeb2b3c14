// The power reading from a folder shaped like /sys/class/power_supply, and when its changes can
// be listened to.
#include "gtk_power.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

namespace platform::gtk {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

// One folder per supply, one value per file.
class Supplies {
 public:
  // mkdtemp replaces the X's in place, so the pattern has to be a writable string and not a
  // literal. Each object gets a folder of its own, and cases cannot see one another's files.
  Supplies() {
    std::string pattern = (fs::temp_directory_path() / "vemlo-power-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
  }
  ~Supplies() { fs::remove_all(root_); }
  // Creates the supply's folder even when files is empty. A second call for the same name replaces
  // the values it lists and leaves the others.
  void add(const std::string& name, const Files& files) {
    fs::create_directories(root_ / name);
    // Whole files at once, as sysfs shows them: a poll never reads one half written.
    for (const auto& [file, value] : files) {
      const fs::path path = root_ / name / file;
      // The stream is a temporary, closed and flushed at the end of this statement, so the content
      // is complete before the rename puts it under its real name.
      std::ofstream(path.string() + ".new") << value << "\n";
      fs::rename(path.string() + ".new", path);
    }
  }
  std::string root() const { return root_.string(); }

 private:
  fs::path root_;
};

// Each case lays out its supplies in a fresh folder and compares both halves of the reading:
// plugged in first, then the percent, where {} means no battery figure. The percent is cut, not
// rounded: 1000 of 3000 gives 33. Values are clamped first, so 60 of 50 gives 100 and -5 gives 0.
TEST(PowerSupplies, Reading) {
  Files unplugged{{"type", "Mains"}, {"online", "0"}};
  // The scope is what excludes this one: its 40 must never appear as the computer's charge, and
  // alone it must count as no supply at all.
  Files mouse_battery{{"type", "Battery"}, {"scope", "Device"}, {"capacity", "40"}};
  // Energy and charge are taken as pairs: energy_now without energy_full falls through to 9 of 10,
  // which is 90. A pair that reads but has a full of 0 ends the search with no figure. "12abc" is
  // refused because the number stops after two characters.
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, Files>> supplies;
    PowerReading power;
  } cases[] = {
      {"no supply at all", {}, {true, {}}},
      {"mains online", {{"AC", {{"type", "Mains"}, {"online", "1"}}}}, {true, {}}},
      {"mains offline", {{"AC", unplugged}}, {false, {}}},
      {"a USB-C charger online", {{"ucsi-source-psy-USBC000:001", {{"type", "USB"}, {"online", "1"}}}}, {true, {}}},
      // A desktop whose only supplies belong to its mouse runs on mains.
      {"only a mouse's battery", {{"hid-0005-battery", mouse_battery}}, {true, {}}},
      {"only a mouse's charger", {{"hid-mouse", {{"type", "USB"}, {"online", "1"}, {"scope", "Device"}}}}, {true, {}}},
      {"a laptop and a mouse", {{"AC", unplugged}, {"hid-0005-battery", mouse_battery}}, {false, {}}},
      {"battery by energy", {{"AC", unplugged}, {"BAT0", {{"type", "Battery"}, {"energy_now", "42000000"}, {"energy_full", "50000000"}}}}, {false, 84}},
      {"battery by charge", {{"BAT0", {{"type", "Battery"}, {"charge_now", "1000"}, {"charge_full", "3000"}}}}, {false, 33}},
      {"battery by capacity alone", {{"BAT0", {{"type", "Battery"}, {"capacity", "57"}}}}, {false, 57}},
      {"capacity over 100", {{"BAT0", {{"type", "Battery"}, {"capacity", "104"}}}}, {false, 100}},
      {"energy preferred", {{"BAT0", {{"type", "Battery"}, {"energy_now", "1"}, {"energy_full", "2"}, {"charge_now", "9"}, {"charge_full", "10"}, {"capacity", "70"}}}}, {false, 50}},
      {"charge when energy is partial", {{"BAT0", {{"type", "Battery"}, {"energy_now", "1"}, {"charge_now", "9"}, {"charge_full", "10"}}}}, {false, 90}},
      {"over full", {{"BAT0", {{"type", "Battery"}, {"energy_now", "60"}, {"energy_full", "50"}}}}, {false, 100}},
      {"negative", {{"BAT0", {{"type", "Battery"}, {"energy_now", "-5"}, {"energy_full", "50"}}}}, {false, 0}},
      {"plugged in and charging", {{"ADP1", {{"type", "Mains"}, {"online", "1"}}}, {"BAT0", {{"type", "Battery"}, {"capacity", "7"}, {"energy_now", "5"}, {"energy_full", "100"}}}}, {true, 5}},
      {"a full of 0 is skipped", {{"BAT0", {{"type", "Battery"}, {"energy_now", "0"}, {"energy_full", "0"}}}}, {false, {}}},
      {"numbers that are not", {{"BAT0", {{"type", "Battery"}, {"energy_now", "12abc"}, {"energy_full", "50"}}}}, {false, {}}},
      {"a device's battery is not ours", {{"hid-0005-battery", {{"type", "Battery"}, {"scope", "Device"}, {"energy_now", "1"}, {"energy_full", "2"}}}, {"sbs-battery", {{"type", "Battery"}, {"scope", "System"}, {"charge_now", "3"}, {"charge_full", "4"}}}}, {false, 75}},
      {"the first usable battery", {{"BAT0", {{"type", "Battery"}}}, {"BAT1", {{"type", "Battery"}, {"energy_now", "1"}, {"energy_full", "4"}}}, {"BAT2", {{"type", "Battery"}, {"energy_now", "3"}, {"energy_full", "4"}}}}, {false, 25}},
  };
  for (const auto& c : cases) {
    Supplies supplies;
    for (const auto& [name, files] : c.supplies) supplies.add(name, files);
    auto power = read_power_supplies(supplies.root());
    EXPECT_EQ(power.plugged_in, c.power.plugged_in) << c.what;
    EXPECT_EQ(power.battery_percent, c.power.battery_percent) << c.what;
  }
  // A root that cannot be opened yields no entries, which reads the same as a machine without
  // supplies: on mains, no battery.
  EXPECT_EQ(read_power_supplies("/nonexistent/power_supply"), (PowerReading{true, {}}));
}

// Where udev runs, its events are listened to, whether or not the folder is there. Without udev
// nothing tells of a change: the watch loop's ticks take the supplies' changes instead.
TEST(PowerWatch, AnswersTrueOnlyWhereUdevRuns) {
  Supplies here;
  const std::string control = here.root() + "/control";
  // An ordinary file is enough to stand for udev's control socket, since watch tests only that the
  // path exists.
  std::ofstream(control).put('\n');
  // The supplies folder varies beside the control path to show that the answer follows the control
  // path alone.
  struct Case {
    const char* what;
    std::string udev_control, supplies;
    bool watched;
  } cases[] = {
      {"udev and supplies", control, here.root(), true},
      {"udev alone", control, "/nonexistent/power_supply", true},
      {"supplies alone", "/nonexistent/udev/control", here.root(), false},
      {"neither", "/nonexistent/udev/control", "/nonexistent/power_supply", false},
  };
  for (const auto& c : cases) {
    // The bus is given explicitly because an empty one would mean the system bus. A new object per
    // case also drops the previous udev client before the next watch.
    GtkPower power({c.supplies, c.udev_control, "unix:path=/nonexistent"});
    EXPECT_EQ(power.watch([] {}), c.watched) << c.what;
  }
}

}  // namespace
}  // namespace platform::gtk
