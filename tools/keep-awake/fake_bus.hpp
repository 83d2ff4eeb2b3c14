// What the fake D-Bus services share: their connection to the test's private bus.
#pragma once

#include <gio/gio.h>

#include <cstdio>

// Connected as a client of the message bus at `address`; null, said on standard error, when it cannot be.
inline GDBusConnection* connect_to_bus(const char* address, const char* program) {
  GError* error = nullptr;
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "%s: %s\n", program, error->message);
    g_error_free(error);
  }
  return bus;
}
