// The real backend: GTK3 windows hosting WebKitGTK views, one web context with the app's own
// URI scheme, the page bridge, and GLib's main loop as the event loop.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "host.hpp"
#include "page_titlebar.hpp"
#include "platform/shell.hpp"

namespace platform::gtk {

// The scheme the built-in pages are served under, and the one host: vemlo://localhost/...
inline constexpr const char* kScheme = "vemlo";
inline constexpr const char* kOrigin = "vemlo://localhost/";

struct Entry {
  std::string label;
  WindowConfig config;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WindowButtons buttons;  // only where the page draws the title bar
  bool maximized = false;
  bool fullscreen = false;
  bool minimized = false;
  bool above = false;
};

class GtkShell : public Shell {
 public:
  explicit GtkShell(Host& host);

  int run(std::function<void()> on_ready) override;
  void stop(int code) override;
  bool is_main_thread() const override;
  bool post(std::function<void()> fn) override;
  void spawn(std::function<void()> task) override;
  void deliver(const std::string& label, const std::string& event, const std::string& json) override;
  support::Status set_activation_policy(ActivationPolicy policy) override;
  support::Status create_window(const WindowConfig& config) override;
  bool has_window(const std::string& label) override;
  std::vector<std::string> window_labels() override;
  support::Status show(const std::string& label) override;
  support::Status hide(const std::string& label) override;
  support::Status unminimize(const std::string& label) override;
  support::Status set_focus(const std::string& label) override;
  support::Status close(const std::string& label) override;
  bool is_visible(const std::string& label) override;
  support::Status eval(const std::string& label, const std::string& script) override;
  support::Status act(const std::string& label, const WindowAction& action) override;
  support::Result<WindowFacts> facts(const std::string& label) override;

  // --- main thread, for the pieces of this backend ---
  Host& host() { return host_; }
  Entry* entry(const std::string& label);
  WebKitWebContext* context();
  void forget(const std::string& label);

 private:
  // Runs `fn` on the main thread and waits; an error when the loop has ended first.
  support::Status on_main(const std::function<support::Status()>& fn);
  support::Status with_entry(const std::string& label, const std::function<support::Status(Entry&)>& fn);
  support::Status build_window(const WindowConfig& config);
  static gboolean drain(gpointer self);
  void drain_queue();

  Host& host_;
  std::thread::id main_thread_;
  std::mutex queue_mu_;
  std::deque<std::function<void()>> queue_;
  bool drain_scheduled_ = false;
  bool ready_ = false;
  std::atomic<bool> stopped_{false};
  int exit_code_ = 0;
  WebKitWebContext* context_ = nullptr;
  std::map<std::string, std::unique_ptr<Entry>> entries_;  // main thread only
  mutable std::mutex labels_mu_;
  std::set<std::string> labels_;
  ActivationPolicy policy_ = ActivationPolicy::Regular;
};

// The web context of all views: the app's scheme, the document-viewer cache model, data kept in
// the app's own folder.
WebKitWebContext* make_context(GtkShell& shell);
// The view of one window, with the bridge and the navigation guard.
WebKitWebView* make_view(GtkShell& shell, const Entry& entry);
// Whether an address is one of the app's own pages: vemlo://localhost/...
bool is_app_uri(const char* uri);

}  // namespace platform::gtk
