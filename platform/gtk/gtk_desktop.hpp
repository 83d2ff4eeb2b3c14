// The desktop through GTK and the session bus: the clipboard, the file manager's D-Bus interface,
// and xdg-open for links.
#pragma once

#include "gtk_shell.hpp"
#include "platform/desktop.hpp"

namespace platform::gtk {

class GtkDesktop : public Desktop {
 public:
  explicit GtkDesktop(GtkShell& shell) : shell_(shell) {}

  support::Status open_url(const std::string& url) override;
  void reveal_folder(const std::string& path, std::function<void(bool shown)> done) override;
  bool write_clipboard(const std::string& text) override;

 private:
  GtkShell& shell_;
};

}  // namespace platform::gtk
