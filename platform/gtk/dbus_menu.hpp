// The status item's menu exported over D-Bus as com.canonical.dbusmenu, for StatusNotifier hosts
// that show the menu themselves. Our own, small: libdbusmenu-glib exports only on the session bus
// it finds itself, where this one is handed its connection (a test's private bus included).
#pragma once

#include <gio/gio.h>

#include <string>
#include <vector>

#include "platform/status_item.hpp"

namespace platform::gtk {

class DbusMenu {
 public:
  // Exports the (empty) menu at `path` on `bus`. Main thread, as every call below.
  DbusMenu(GDBusConnection* bus, std::string path);
  ~DbusMenu();
  DbusMenu(const DbusMenu&) = delete;
  DbusMenu& operator=(const DbusMenu&) = delete;

  // The entries now; hosts are told what changed (the items' properties, or the layout).
  void set(std::vector<MenuEntry> entries);
  const std::string& path() const { return path_; }
  bool exported() const { return registration_ != 0; }

  // --- the bus's calls, on the main thread ---
  void on_call(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation);
  GVariant* on_get(const std::string& property);

 private:
  // Item ids: 0 is the root, entry i is i + 1.
  GVariant* properties(int id, GVariant* names) const;
  GVariant* layout(int id, int depth, GVariant* names) const;
  bool known(int id) const { return id >= 0 && std::size_t(id) <= entries_.size(); }
  void activate(int id);

  GDBusConnection* bus_;
  std::string path_;
  guint registration_ = 0;
  guint revision_ = 1;
  std::vector<MenuEntry> entries_;
};

}  // namespace platform::gtk
