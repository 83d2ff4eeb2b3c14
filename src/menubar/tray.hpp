// The status item in the tray: a click toggles the panel, a press held for 150 ms shows it until
// the release, a right click pops up the menu; the icon is at full opacity while the local
// model's server is on.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/app.hpp"
#include "support/result.hpp"

namespace vemlo::menubar::tray {

inline constexpr std::chrono::milliseconds HOLD{150};
inline constexpr double LIVE_ALPHA = 1.0;
inline constexpr double IDLE_ALPHA = 0.5;

struct PressState {
  std::atomic<std::uint64_t> counter{0};
  std::atomic<bool> held{false};  // the press lasted 150 ms and opened the panel
};

// The status item, registered once the item is in place.
struct StatusItem {
  platform::StatusItem* item;
};

// The right-click menu; its "Start at Login" check follows the service after each change.
struct StatusMenu {
  std::mutex mu;
  std::vector<platform::MenuEntry> entries;
};

// Receives every click on the status item and the menu's actions. The item holds it, so it holds
// the app weakly.
class StatusTarget {
 public:
  explicit StatusTarget(const platform::App& app) : app_(app.weak()) {}

  void mouse_down();
  void mouse_up();
  void right_mouse_down();
  void open();
  void login();
  void quit();
  // Keeps the item's frame and centre for placing the panel beside it.
  void remember_position();

 private:
  platform::WeakApp app_;
};

// Main thread; stops the program when the item cannot be set up.
support::Status init(const platform::App& app);
std::vector<platform::MenuEntry> build_menu(const platform::App& app, const std::shared_ptr<StatusTarget>& target);
// These act on the main thread only, and only once the item exists; elsewhere they do nothing.
void set_highlighted(const platform::App& app, bool on);
void set_live(const platform::App& app, bool live);
bool pointer_over_item(const platform::App& app);

// The deferred half of a press.
void press_hold_timer(const platform::App& app, std::uint64_t token);
void press_hold_fire(const platform::App& app, std::uint64_t token);

}  // namespace vemlo::menubar::tray
