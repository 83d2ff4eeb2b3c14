// What the desktop session tells the toolkit side before anything starts: which GDK backend to
// run on, where the session bus is, where the status item's icons may go. Read from the
// environment handed in, never the process's own.
#pragma once

#include <optional>
#include <string>

#include "platform/environment.hpp"

namespace platform::gtk {

// "x11" whenever an X display is there, Wayland sessions included (through Xwayland): only on X
// can a window be placed at a point (the panel under the icon) and an XEmbed tray be reached.
// Null to leave GTK its choice: no X display, or the user chose one with GDK_BACKEND.
const char* toolkit_backend(const Environment& environment);
// DBUS_SESSION_BUS_ADDRESS when set and not empty, else the runtime folder's "bus" socket when
// there is one; never a bus launched for us (GLib's fallback), which no tray would be on.
std::optional<std::string> session_bus_address(const Environment& environment);
// The StatusNotifier item's named icons: a folder of ours in the runtime folder; none without one.
std::optional<std::string> status_icon_folder(const Environment& environment);

}  // namespace platform::gtk
