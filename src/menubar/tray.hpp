// The status item in the menu bar.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/app.hpp"
#include "support/result.hpp"

namespace vemlo::menubar::tray {

struct PressState {
  std::atomic<std::uint64_t> counter{0};
  std::atomic<bool> held{false};
};

// The look the status item should have; kept until the item itself exists to show it.
struct Look {
  std::atomic<bool> live{false};
};

support::Status init(const platform::App& app);
// Full opacity while the local model's server is on; main thread only, elsewhere nothing.
void set_live(const platform::App& app, bool live);
// Whether the pointer is over the status item; false while there is no item.
bool pointer_over_item(const platform::App& app);

}  // namespace vemlo::menubar::tray
