#include "gtk_desktop.hpp"

#include "opener.hpp"

namespace platform::gtk {

namespace {

// How long the file manager has to answer.
constexpr int kRevealLimitMs = 5000;

struct Reveal {
  std::string uri;
  std::function<void(bool)> done;
};

void finish(Reveal* reveal, bool shown) {
  reveal->done(shown);
  delete reveal;
}

void on_shown(GObject* bus, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  g_clear_error(&error);
  if (reply) g_variant_unref(reply);
  finish(static_cast<Reveal*>(data), reply != nullptr);
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  auto* reveal = static_cast<Reveal*>(data);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  g_clear_error(&error);
  if (!bus) return finish(reveal, false);
  const char* uris[] = {reveal->uri.c_str(), nullptr};
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowFolders", g_variant_new("(^ass)", uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, kRevealLimitMs, nullptr, on_shown, reveal);
  g_object_unref(bus);
}

}  // namespace

support::Status GtkDesktop::open_url(const std::string& url) {
  return open_with("xdg-open", shell_.host().environment(), url);
}

// The file manager shows the folder over its D-Bus interface: nothing is opened or run by us, and
// nothing waits on the main thread for its answer.
void GtkDesktop::reveal_folder(const std::string& path, std::function<void(bool)> done) {
  GError* error = nullptr;
  char* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  g_clear_error(&error);
  if (!uri) {
    shell_.post([done = std::move(done)] { done(false); });
    return;
  }
  auto* reveal = new Reveal{uri, std::move(done)};
  g_free(uri);
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, reveal);
}

bool GtkDesktop::write_clipboard(const std::string& text) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!clipboard) return false;
  gtk_clipboard_clear(clipboard);
  gtk_clipboard_set_text(clipboard, text.data(), gint(text.size()));
  // Keeps the text available after we exit, where a clipboard manager runs.
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  return true;
}

}  // namespace platform::gtk
