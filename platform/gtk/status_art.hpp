// What both kinds of status item draw and show: the mark in the tray's colours at the item's
// opacity, and the menu as a GTK menu.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "platform/status_item.hpp"
#include "support/result.hpp"

namespace platform::gtk {

// The mark's share of the tray's square: room for the halo and the pressed plate around it.
inline constexpr double kMarkShare = 0.75;

struct Look {
  int canvas;  // device pixels, square
  int scale;
  GdkRGBA ink, halo;
  double alpha;
  bool highlighted;
};

double luminance(const GdkRGBA& c);
// The artwork read by gdk-pixbuf, fitted in a `box` pixels square when box > 0 (an SVG is drawn
// at that size, not scaled afterwards). Null with `error` set when the bytes are no image. A raster
// artwork's images are kept and handed out again: read them, never change their pixels. The
// toolkit's thread only.
GdkPixbuf* load(const std::vector<unsigned char>& bytes, int box, std::string* error);
// Whether the artwork reads as an image, with the error every kind of item gives when it does not.
support::Status check_icon(const std::vector<unsigned char>& bytes);
// The mark's coverage, filled with the ink over a halo one device pixel wide (per scale), on the
// plate when pressed, all at the item's opacity.
GdkPixbuf* draw_mark(GdkPixbuf* mark, const Look& look);
// The same handed to GTK as a PNG icon, so the image is drawn at the device scale.
GIcon* draw(GdkPixbuf* mark, const Look& look);

// A GTK menu of the entries, each entry's `activate` run from the loop once the menu is down; its
// Ctrl+key accelerators choose their items while it is open, and it is destroyed when it closes.
GtkWidget* make_menu(const std::vector<MenuEntry>& entries);

}  // namespace platform::gtk
