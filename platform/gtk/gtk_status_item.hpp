// The status item on X11: a GtkStatusIcon docked in the XEmbed system tray. The artwork is drawn
// in the tray's own foreground colour with a thin halo of the opposite one, so it reads on light
// and dark trays alike, at the program's opacity, on a plate while it shows as pressed.
#pragma once

#include <gtk/gtk.h>

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "platform/status_item.hpp"

namespace platform::gtk {

class GtkStatusItem : public StatusItem {
 public:
  GtkStatusItem() = default;
  ~GtkStatusItem() override;
  GtkStatusItem(const GtkStatusItem&) = delete;
  GtkStatusItem& operator=(const GtkStatusItem&) = delete;

  support::Status show(std::span<const unsigned char> icon, StatusItemEvents events) override;
  void set_alpha(double alpha) override;
  void set_highlighted(bool on) override;
  std::optional<Rect> frame() override;
  void pop_up(std::vector<MenuEntry> entries) override;
  void set_menu(std::vector<MenuEntry> entries) override;
  // Takes the icon out of the tray (show puts it back). A GtkStatusIcon hidden and shown again
  // races the tray's embedding, so the icon is let go and a new one made.
  void withdraw();
  bool shown() const { return icon_ != nullptr; }

  // --- main thread: the toolkit's callbacks, and what tests read ---
  // The tray's rectangle for the item in root pixels, y down; nullopt while no tray holds it.
  std::optional<GdkRectangle> geometry();
  // The X window the tray embeds; 0 before the item is shown.
  guint32 x_window();
  // The menu while it is up.
  GtkWidget* open_menu() const { return menu_; }
  void on_size(int size);
  gboolean on_button(const GdkEventButton& event);
  void on_embedding();
  gboolean on_no_tray();
  gboolean on_embed_settled();
  void on_colours();
  void on_menu_gone(GtkWidget* menu);

 private:
  // The tray's own widget for the item (GTK's GtkTrayIcon); null before it is realized.
  GtkWidget* tray();
  void render();

  GtkStatusIcon* icon_ = nullptr;
  std::vector<unsigned char> artwork_;
  StatusItemEvents events_;
  double alpha_ = 1;
  bool highlighted_ = false;
  int size_ = 22;
  GtkWidget* watched_tray_ = nullptr;
  // Renderings for the current size, scale and colours, by (alpha in thousandths, highlighted).
  std::map<std::pair<int, bool>, GIcon*> renderings_;
  std::vector<int> rendered_for_;
  guint no_tray_source_ = 0;
  guint settle_source_ = 0;
  int settle_tries_ = 0;
  bool warned_ = false;
  GtkWidget* menu_ = nullptr;
};

}  // namespace platform::gtk
