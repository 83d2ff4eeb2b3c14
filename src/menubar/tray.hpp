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

support::Status init(const platform::App& app);

}  // namespace vemlo::menubar::tray
