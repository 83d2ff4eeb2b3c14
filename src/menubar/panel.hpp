// The panel under the status item: its state, warm-up and the handler of its focus loss.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/app.hpp"
#include "platform/window.hpp"
#include "support/clock.hpp"
#include "support/result.hpp"

namespace vemlo::menubar::panel {

class PanelState {
 public:
  std::mutex tray_center_mu;
  std::optional<std::pair<double, double>> tray_center;
  std::mutex dismissed_at_mu;
  std::optional<support::Instant> dismissed_at;
  std::mutex warming_mu;
  bool warming = false;
  std::atomic<std::uint64_t> generation{0};
};

support::Status init(const platform::App& app);
void warm_up(const platform::App& app);
// Ends the warm-up; answers whether the panel was still warming.
bool finish_warm_up(const platform::App& app);

}  // namespace vemlo::menubar::panel

namespace vemlo {

// The one window-event handler of the app.
void on_panel_blur(const platform::App& app, const platform::Window& window, const platform::WindowEvent& event);

}  // namespace vemlo
