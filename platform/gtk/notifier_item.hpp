// The status item as a StatusNotifierItem (org.kde.StatusNotifierItem over D-Bus), for the trays
// that show only those: KDE Plasma, GNOME's AppIndicator extension, Cinnamon, xfce4-panel's status
// tray. The host draws the icon and tells us of clicks with a point; it shows the menu itself from
// the exported com.canonical.dbusmenu, or asks us to (ContextMenu). Main thread throughout.
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbus_menu.hpp"
#include "platform/status_item.hpp"

namespace platform::gtk {

inline constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
inline constexpr const char* kItemPath = "/StatusNotifierItem";
inline constexpr const char* kMenuPath = "/MenuBar";

class NotifierItem : public StatusItem {
 public:
  // Exports the item and its menu on `bus`. `icon_folder`, a private folder of ours, gets the
  // named icons (one per look) that IconThemePath points hosts at; without it only pixmaps.
  NotifierItem(GDBusConnection* bus, std::optional<std::string> icon_folder);
  ~NotifierItem() override;
  NotifierItem(const NotifierItem&) = delete;
  NotifierItem& operator=(const NotifierItem&) = delete;

  // Reads the artwork and keeps the clicks' receiver; nothing is registered yet.
  support::Status show(std::span<const unsigned char> icon, StatusItemEvents events) override;
  void set_alpha(double alpha) override;
  void set_highlighted(bool on) override;
  // A square around the point of the last activation (a host tells a point, not the icon's frame).
  std::optional<Rect> frame() override;
  // At the point of the last ContextMenu or SecondaryActivate.
  void pop_up(std::vector<MenuEntry> entries) override;
  void set_menu(std::vector<MenuEntry> entries) override;

  // Asks the watcher now on the bus to show the item; `done` is told whether it took it (not
  // called when the item goes first).
  void register_with_watcher(std::function<void(bool ok, const std::string& why)> done);

  // --- the bus's calls and what tests read ---
  const std::string& bus_name() const { return name_; }
  GtkWidget* open_menu() const { return menu_; }
  std::string icon_name() const;
  void on_call(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation);
  GVariant* on_get(const std::string& property);
  void on_menu_gone(GtkWidget* menu);

 private:
  // The point in GDK's root coordinates: the host's, else the pointer's when it sends 0,0.
  GdkPoint point_of(GVariant* parameters) const;
  void render();
  void emit(const char* signal, GVariant* parameters = nullptr);

  GDBusConnection* bus_;
  std::string name_;
  guint registration_ = 0;
  guint owner_ = 0;
  GCancellable* cancel_;
  std::unique_ptr<DbusMenu> menu_export_;
  std::optional<std::string> icon_folder_;
  std::vector<unsigned char> artwork_;
  StatusItemEvents events_;
  double alpha_ = 1;
  bool highlighted_ = false;
  GVariant* pixmaps_ = nullptr;  // a(iiay), the current look at a few sizes
  std::optional<GdkPoint> activated_at_;
  std::optional<GdkPoint> menu_at_;
  GtkWidget* menu_ = nullptr;
};

}  // namespace platform::gtk
