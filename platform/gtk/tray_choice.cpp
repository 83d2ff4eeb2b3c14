/*
 * Shows one status item either as a StatusNotifier item or as an XEmbed icon, and moves between
 * the two as the watcher's bus name comes and goes. The first show starts an asynchronous bus
 * connection and a timer; on_bus builds the notifier and watches the name, and on_watcher then
 * picks the kind. Artwork, events, opacity, highlight and menu are stored here, so a kind that
 * comes up late can start from the current state. Each switch also raises a counter, which tells a
 * late registration answer from the current one.
 */
#include "tray_choice.hpp"

#include <cstdio>

#include "status_art.hpp"

namespace platform::gtk {

namespace {

// How long the first answer about the watcher may take before the XEmbed icon goes up anyway: a
// hung bus must not leave the program without an item.
constexpr guint kUndecidedMs = 1000;

TrayChoice* self(gpointer data) { return static_cast<TrayChoice*>(data); }

}  // namespace

TrayChoice::TrayChoice(std::optional<std::string> bus_address, std::optional<std::string> icon_folder)
    : bus_address_(std::move(bus_address)), icon_folder_(std::move(icon_folder)), cancel_(g_cancellable_new()) {}

// Cancelling makes a pending connection end as cancelled, and its callback then leaves without
// touching this object. The timer and the name watch also hold a bare pointer to it, so both are
// removed here.
TrayChoice::~TrayChoice() {
  g_cancellable_cancel(cancel_);
  g_object_unref(cancel_);
  if (undecided_source_) g_source_remove(undecided_source_);
  if (watch_) g_bus_unwatch_name(watch_);
  notifier_.reset();
  if (bus_) g_object_unref(bus_);
}

support::Status TrayChoice::show(std::span<const unsigned char> icon, StatusItemEvents events) {
  std::vector<unsigned char> artwork(icon.begin(), icon.end());
  // Checked before any member changes: unreadable artwork leaves the item as it was.
  if (auto unreadable = check_icon(artwork); !unreadable) return unreadable;
  artwork_ = std::move(artwork);
  events_ = std::move(events);
  if (notifier_) (void)notifier_->show(artwork_, events_);
  if (kind_ == Kind::xembed) (void)xembed_.show(artwork_, events_);
  // A later call only replaces the artwork and events; the timer and the connection are started
  // once.
  if (shown_) return {};
  shown_ = true;
  if (!bus_address_) {
    use_xembed();
    return {};
  }
  undecided_source_ = g_timeout_add(
      kUndecidedMs, [](gpointer data) -> gboolean {
        self(data)->on_undecided_too_long();
        return G_SOURCE_REMOVE;
      },
      this);
  auto flags = GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  g_dbus_connection_new_for_address(
      bus_address_->c_str(), flags, nullptr, cancel_,
      [](GObject*, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        GDBusConnection* bus = g_dbus_connection_new_for_address_finish(result, &error);
        // Cancelled means the destructor has run, so data must not be used.
        if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
          g_error_free(error);
          return;
        }
        self(data)->on_bus(bus, error ? error->message : "");
        if (error) g_error_free(error);
      },
      this);
  return {};
}

void TrayChoice::on_undecided_too_long() {
  // The source removes itself on return; a stale id would make use_xembed remove it a second time.
  undecided_source_ = 0;
  if (kind_ == Kind::undecided) use_xembed();
}

void TrayChoice::on_bus(GDBusConnection* bus, const std::string& failure) {
  if (!bus) {
    g_debug("no session bus for a StatusNotifier tray: %s", failure.c_str());
    // After the timeout the XEmbed icon is already up and a late failure changes nothing.
    if (kind_ == Kind::undecided) use_xembed();
    return;
  }
  // Takes over the reference the finish call returned; the destructor releases it.
  bus_ = bus;
  g_dbus_connection_set_exit_on_close(bus_, FALSE);
  notifier_ = std::make_unique<NotifierItem>(bus_, icon_folder_);
  (void)notifier_->show(artwork_, events_);
  // These may have been set while there was no notifier to receive them.
  notifier_->set_alpha(alpha_);
  notifier_->set_highlighted(highlighted_);
  if (menu_) notifier_->set_menu(*menu_);
  // Told at once of the name's present owner, then of each change.
  watch_ = g_bus_watch_name_on_connection(
      bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer data) { self(data)->on_watcher(true); },
      [](GDBusConnection*, const gchar*, gpointer data) { self(data)->on_watcher(false); }, this, nullptr);
}

// An absent watcher matters only while undecided or on the notifier; a present one takes over even
// from a shown XEmbed icon.
void TrayChoice::on_watcher(bool present) {
  if (present) {
    // A watcher that comes (back) knows nothing of us: register, even if we had been.
    use_notifier();
  } else if (kind_ != Kind::xembed) {
    use_xembed();
  }
}

void TrayChoice::use_xembed() {
  // Makes the answer to any registration still under way stale.
  ++attempt_;
  if (undecided_source_) g_source_remove(undecided_source_);
  undecided_source_ = 0;
  if (kind_ == Kind::notifier) g_debug("status item: the StatusNotifier watcher left, back to the XEmbed tray");
  kind_ = Kind::xembed;
  if (!xembed_.shown()) {
    (void)xembed_.show(artwork_, events_);
    xembed_.set_alpha(alpha_);
    xembed_.set_highlighted(highlighted_);
  }
}

void TrayChoice::use_notifier() {
  if (undecided_source_) g_source_remove(undecided_source_);
  undecided_source_ = 0;
  // The XEmbed icon goes first: trays that host both kinds would show two icons a moment.
  if (xembed_.shown()) xembed_.withdraw();
  // Set before the watcher answers, so frame and pop_up go to the notifier from here on.
  kind_ = Kind::notifier;
  unsigned attempt = ++attempt_;
  g_debug("status item: registering with the StatusNotifier watcher");
  notifier_->register_with_watcher([this, attempt](bool ok, const std::string& why) {
    // If this registration is number 1 and the watcher leaves, use_xembed raises the count to 2
    // and the late answer is dropped.
    if (attempt != attempt_) return;
    if (ok) {
      g_debug("status item: registered as %s", notifier_->bus_name().c_str());
      return;
    }
    std::fprintf(stderr, "[tray] the StatusNotifier watcher refused the item (%s): using the XEmbed tray\n",
                 why.c_str());
    use_xembed();
  });
}

void TrayChoice::set_alpha(double alpha) {
  alpha_ = alpha;
  xembed_.set_alpha(alpha);
  if (notifier_) notifier_->set_alpha(alpha);
}

void TrayChoice::set_highlighted(bool on) {
  highlighted_ = on;
  xembed_.set_highlighted(on);
  if (notifier_) notifier_->set_highlighted(on);
}

std::optional<Rect> TrayChoice::frame() {
  // The notifier exists whenever this kind is set, since the watch that leads to it starts after
  // on_bus has made it. While undecided, the XEmbed side answers.
  if (kind_ == Kind::notifier) return notifier_->frame();
  return xembed_.frame();
}

void TrayChoice::pop_up(std::vector<MenuEntry> entries) {
  if (kind_ == Kind::notifier) return notifier_->pop_up(std::move(entries));
  xembed_.pop_up(std::move(entries));
}

void TrayChoice::set_menu(std::vector<MenuEntry> entries) {
  // Passed on before the move below, which would leave the list empty.
  if (notifier_) notifier_->set_menu(entries);
  menu_ = std::move(entries);
}

}  // namespace platform::gtk
