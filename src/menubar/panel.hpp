// The panel under the status item: its state, warm-up, opening and closing, its height, and the
// bodies of the panel page's commands. Every operation on the window first looks up the
// converted panel and leaves the window alone when there is none.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/app.hpp"
#include "platform/geometry.hpp"
#include "platform/window.hpp"
#include "support/clock.hpp"
#include "support/result.hpp"

namespace vemlo::menubar::panel {

class PanelState {
 public:
  std::mutex tray_center_mu;
  std::optional<std::pair<double, double>> tray_center;
  // The item's own frame, kept with its centre under the same lock: where the work area does not
  // leave the tray out (a tray that reserves no space), the panel still opens clear of the icon.
  std::optional<platform::Rect> tray_frame;
  std::mutex dismissed_at_mu;
  std::optional<support::Instant> dismissed_at;
  std::mutex warming_mu;
  bool warming = false;
  std::atomic<std::uint64_t> generation{0};
  // Set when the panel was last placed above a tray at the bottom of the screen: it then grows
  // upwards, keeping its bottom edge.
  std::atomic<bool> from_bottom{false};
  // The room the last placement left between the panel's fixed edge and the far edge of the work
  // area; 0 before the first placement. The height stays within it.
  std::atomic<double> room{0};
};

inline constexpr double SIDE_MARGIN = 8;
inline constexpr double HEIGHT_MARGIN = 16;
inline constexpr double MIN_HEIGHT = 40;
inline constexpr double RESIZE_THRESHOLD = 0.5;
inline constexpr std::chrono::milliseconds FADE{160};
inline constexpr std::chrono::milliseconds REOPEN_GUARD{200};
inline constexpr std::chrono::milliseconds WARM_UP_LIMIT{5000};
inline constexpr std::int64_t WINDOW_LEVEL = 25;
inline constexpr std::uint64_t STYLE_MASK = 128;
inline constexpr std::uint64_t COLLECTION_BEHAVIOUR = 265;
inline constexpr double CORNER_RADIUS = 10.0;

// Converts the configured "panel" window and styles it; the conversion's error aborts start-up.
support::Status init(const platform::App& app);
void warm_up(const platform::App& app);
// Ends the warm-up; answers whether the panel was still warming.
bool finish_warm_up(const platform::App& app);
void show(const platform::App& app);
void toggle(const platform::App& app);
void dismiss(const platform::App& app, bool animated);
// Forgets any recorded frame: the centre alone places the panel as on a desktop whose work area
// leaves the tray out.
void set_tray_center(const platform::App& app, double x, double y);
// The item's frame in screen points, and its centre with it.
void set_tray_frame(const platform::App& app, const platform::Rect& frame);
// Posts `set_height` to the main thread and returns at once.
void resize_panel(const platform::App& app, double height);
void set_height(const platform::App& app, double height);
// Opens the chat window at "/chat/<id>" for an id of ASCII letters, digits and "-"; else nothing.
void open_chat(const platform::App& app, const std::string& id);
void quit_app(const platform::App& app);

}  // namespace vemlo::menubar::panel

namespace vemlo {

// The one window-event handler of the app.
void on_panel_blur(const platform::App& app, const platform::Window& window, const platform::WindowEvent& event);

}  // namespace vemlo
