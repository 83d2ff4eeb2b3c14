// The status item on whichever tray the desktop has, chosen at run time: a StatusNotifierItem while
// a StatusNotifier watcher owns its name on the session bus, the XEmbed icon otherwise. It follows
// the watcher coming and going, and never shows both at once. Main thread throughout.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gtk_status_item.hpp"
#include "notifier_item.hpp"
#include "platform/status_item.hpp"

namespace platform::gtk {

class TrayChoice : public StatusItem {
 public:
  enum class Kind { undecided, xembed, notifier };

  // `bus_address`: the session bus, none without one (the XEmbed icon then, always).
  // `icon_folder`: where the StatusNotifier item's named icons go (see NotifierItem).
  TrayChoice(std::optional<std::string> bus_address, std::optional<std::string> icon_folder);
  ~TrayChoice() override;
  TrayChoice(const TrayChoice&) = delete;
  TrayChoice& operator=(const TrayChoice&) = delete;

  support::Status show(std::span<const unsigned char> icon, StatusItemEvents events) override;
  void set_alpha(double alpha) override;
  void set_highlighted(bool on) override;
  std::optional<Rect> frame() override;
  void pop_up(std::vector<MenuEntry> entries) override;
  void set_menu(std::vector<MenuEntry> entries) override;

  // --- main thread: the bus's news, and what tests read ---
  Kind kind() const { return kind_; }
  GtkStatusItem& xembed() { return xembed_; }
  NotifierItem* notifier() { return notifier_.get(); }
  void on_bus(GDBusConnection* bus, const std::string& failure);
  void on_watcher(bool present);
  void on_undecided_too_long();

 private:
  void use_xembed();
  void use_notifier();

  std::optional<std::string> bus_address_;
  std::optional<std::string> icon_folder_;
  GCancellable* cancel_;
  GDBusConnection* bus_ = nullptr;
  guint watch_ = 0;
  guint undecided_source_ = 0;
  Kind kind_ = Kind::undecided;
  unsigned attempt_ = 0;  // voids the answer of a registration made before the last change
  bool shown_ = false;
  std::vector<unsigned char> artwork_;
  StatusItemEvents events_;
  double alpha_ = 1;
  bool highlighted_ = false;
  std::optional<std::vector<MenuEntry>> menu_;
  GtkStatusItem xembed_;
  std::unique_ptr<NotifierItem> notifier_;
};

}  // namespace platform::gtk
