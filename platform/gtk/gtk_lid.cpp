#include "gtk_lid.hpp"

#include <cstring>

namespace platform::gtk {

namespace {

constexpr const char* NAME = "org.freedesktop.login1";
constexpr const char* PATH = "/org/freedesktop/login1";
constexpr const char* MANAGER = "org.freedesktop.login1.Manager";
constexpr const char* PROPERTIES = "org.freedesktop.DBus.Properties";
constexpr const char* LID = "LidClosed";
// A logind that does not answer within this must not hold up the power worker.
constexpr int ANSWER_LIMIT_MS = 1000;

// A private connection: the shared system-bus singleton ends the whole process when the bus goes
// away, and other code in the process may not expect us to change that.
GDBusConnection* connect(const std::string& bus) {
  gchar* address = bus.empty() ? g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr)
                               : g_strdup(bus.c_str());
  if (!address) return nullptr;
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, nullptr);
  g_free(address);
  if (connection) g_dbus_connection_set_exit_on_close(connection, FALSE);
  return connection;
}

void on_properties_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant* parameters, gpointer data) {
  if (tells_of_lid(parameters)) (*static_cast<std::function<void()>*>(data))();
}

void forget(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

bool tells_of_lid(GVariant* parameters) {
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return false;
  const gchar* interface = nullptr;
  GVariant* changed = nullptr;
  const gchar** invalidated = nullptr;
  g_variant_get(parameters, "(&s@a{sv}^a&s)", &interface, &changed, &invalidated);
  bool lid = false;
  if (std::strcmp(interface, MANAGER) == 0) {
    if (GVariant* value = g_variant_lookup_value(changed, LID, nullptr)) {
      lid = true;
      g_variant_unref(value);
    }
    for (const gchar** name = invalidated; !lid && name && *name; ++name) lid = std::strcmp(*name, LID) == 0;
  }
  g_variant_unref(changed);
  g_free(invalidated);
  return lid;
}

Logind::Logind(std::string bus) : bus_(std::move(bus)) {}

Logind::~Logind() {
  if (subscription_) g_dbus_connection_signal_unsubscribe(watched_, subscription_);
  if (watched_) g_object_unref(watched_);
  if (connection_) g_object_unref(connection_);
}

GDBusConnection* Logind::connection() {
  std::lock_guard lock(mu_);
  if (connection_ && g_dbus_connection_is_closed(connection_)) {
    g_object_unref(connection_);
    connection_ = nullptr;
  }
  if (!connection_) connection_ = connect(bus_);
  return connection_ ? static_cast<GDBusConnection*>(g_object_ref(connection_)) : nullptr;
}

std::optional<bool> Logind::read(GDBusConnection* bus) {
  GVariant* reply = g_dbus_connection_call_sync(bus, NAME, PATH, PROPERTIES, "Get", g_variant_new("(ss)", MANAGER, LID),
                                                G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                ANSWER_LIMIT_MS, nullptr, nullptr);
  if (!reply) return std::nullopt;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::optional<bool> closed;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) closed = g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return closed;
}

bool Logind::closed() {
  GDBusConnection* bus = connection();
  if (!bus) return false;
  auto closed = read(bus);
  g_object_unref(bus);
  return closed.value_or(false);
}

bool Logind::watch(std::function<void()> changed) {
  GDBusConnection* bus = connection();
  if (!bus) return false;
  if (!read(bus)) {
    g_object_unref(bus);
    return false;
  }
  // Only logind's own signals: the bus resolves the well-known sender to its owner, so another
  // client cannot fake a lid change.
  subscription_ = g_dbus_connection_signal_subscribe(bus, NAME, PROPERTIES, "PropertiesChanged", PATH, MANAGER,
                                                     G_DBUS_SIGNAL_FLAGS_NONE, on_properties_changed,
                                                     new std::function<void()>(std::move(changed)), forget);
  watched_ = bus;
  // The bus takes a connection's messages in order: once this read is answered, the match above is
  // in place, so no change after `watch` returns goes unnoticed.
  (void)read(bus);
  return true;
}

}  // namespace platform::gtk
