// The chat window: built in code the first time it is needed and after each close, brought forward
// otherwise. It gives the chat page its host global and sends an open window to a route; links
// out of its pages pass one checkpoint. While it exists the program is a regular application
// (Dock icon), afterwards an accessory one again.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/app.hpp"

namespace vemlo::window {

inline constexpr const char* LABEL = "chat";

// The page's title bar, in the window's pixels: the room it keeps free at its left edge for the
// system's window buttons (the host global's `lights`), and its height (36 CSS pixels under the
// page's 1.15 zoom), in which the buttons are centred.
inline constexpr int TITLEBAR_LIGHTS = 84;
inline constexpr double TITLEBAR_HEIGHT = 36 * 1.15;

// Every size of the chat window is multiplied by it (`TEXT_SCALE`); 1.0 while unset.
double text_scale();
// The daemon launcher's sentence when the daemon could not be started at launch (`PROBLEM`).
std::optional<std::string> problem();

// Sets the scale to 1.0 and keeps `problem`, once; later calls change nothing.
void init(std::optional<std::string> problem);

// Opens the chat window at `route`, or brings the open one forward and sends it to `route`.
// Callable from any thread: the work is done on the main thread.
void show(const platform::App& app, std::optional<std::string> route);

// The page a new window opens: the route without its leading "/"s, or "index.html".
std::string page(const std::optional<std::string>& route);
// The script run before the page's own: the host global `window.__VEMLO_DESKTOP__`.
std::string desktop_script(const std::optional<std::string>& problem);
// The script that sends an open page to `route` (the "vemlo:open" event).
std::string open_script(const std::string& route);

// The one checkpoint for links the chat page tries to follow out of the app's pages, in its main
// frame or into a new window (both are refused by the view): web and mail links go to the user's
// opener, anything else stays closed.
void on_outside_link(const platform::App& app, const std::string& url);
// The chat window's events: its destruction makes the program an accessory again.
void on_chat_event(const platform::App& app, const platform::WindowEvent& event);

}  // namespace vemlo::window
