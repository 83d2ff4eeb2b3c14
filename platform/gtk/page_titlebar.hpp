// A window whose page draws the title bar. GTK draws the window's frame itself (client-side
// decorations: the window manager draws no title bar of its own, and the resize edges and the
// shadow stay), and the system's close, minimise and maximise buttons are GTK buttons in the
// theme's shapes and icons, laid over the page in the room its bar keeps free for them.
#pragma once

#include <gtk/gtk.h>

#include "platform/config.hpp"

namespace platform::gtk {

struct WindowButtons {
  GtkWidget* box = nullptr;
  GtkWidget* close = nullptr;
  GtkWidget* minimize = nullptr;
  GtkWidget* maximize = nullptr;
};

// Before `window` is realized: makes `page` (the view) the window's content under the buttons. The
// buttons act as the window manager's would: close asks the window to close (its delete event), as
// the window manager's close does; minimise iconifies; maximise toggles.
WindowButtons add_page_titlebar(GtkWindow* window, GtkWidget* page, const WindowConfig::PageTitlebar& bar);

// The frame GTK draws and the window buttons in a dark page's colours.
void use_dark_frame(GtkWindow* window);

}  // namespace platform::gtk
