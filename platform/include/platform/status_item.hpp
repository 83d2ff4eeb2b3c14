// The status item: the program's icon in the system tray, its clicks and its menu. Every call and
// every callback is on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/geometry.hpp"
#include "support/result.hpp"

namespace platform {

struct StatusItemEvents {
  std::function<void()> pressed;        // the primary button went down on the item
  std::function<void()> released;       // and came up again
  std::function<void()> right_clicked;  // the secondary button went down on the item
};

struct MenuEntry {
  std::string title;              // "" with `separator`
  std::string key;                // the accelerator's key, "" for none
  std::optional<bool> checked;    // a check item when set
  std::function<void()> activate;
  bool separator = false;
};

class StatusItem {
 public:
  virtual ~StatusItem() = default;

  // Puts the item in the tray with `icon` (an image file's bytes the toolkit reads: SVG or PNG)
  // and routes its clicks to `events`. Error when the icon cannot be read.
  virtual support::Status show(std::span<const unsigned char> icon, StatusItemEvents events) = 0;
  // The icon's opacity, 0 to 1.
  virtual void set_alpha(double alpha) = 0;
  // The item drawn as pressed while the panel is open.
  virtual void set_highlighted(bool on) = 0;
  // The item's frame in screen points; nullopt while no tray holds it.
  virtual std::optional<Rect> frame() = 0;
  // Pops a menu up at the item; each entry's `activate` runs when it is chosen.
  virtual void pop_up(std::vector<MenuEntry> entries) = 0;
  // The menu as it stands, for trays that show it themselves (they read it before any click):
  // given once the item is shown and again after every change of an entry.
  virtual void set_menu(std::vector<MenuEntry> entries) = 0;
};

}  // namespace platform
