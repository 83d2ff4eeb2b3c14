// The clipboard and the file manager.
#include "gtk_shell.hpp"

namespace platform::gtk {

bool GtkShell::clipboard_write(const std::string& text) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!clipboard) return false;
  gtk_clipboard_clear(clipboard);
  gtk_clipboard_set_text(clipboard, text.data(), gint(text.size()));
  // Keeps the text available after we exit, where a clipboard manager runs.
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  return true;
}

// The file manager shows the folder over its D-Bus interface: nothing is opened or run by us.
bool GtkShell::reveal_folder(const std::string& path) {
  GError* error = nullptr;
  char* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (!uri) {
    g_clear_error(&error);
    return false;
  }
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_free(uri);
    g_clear_error(&error);
    return false;
  }
  const char* uris[] = {uri, nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowFolders", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_free(uri);
  g_object_unref(bus);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

}  // namespace platform::gtk
