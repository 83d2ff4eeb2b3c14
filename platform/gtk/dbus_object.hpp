#pragma once
// What every object this program exports on D-Bus shares: its interface parsed once from the
// introspection XML, and a vtable that hands method calls and property reads to the object's own
// on_call and on_get.

#include <gio/gio.h>

namespace platform::gtk::dbus_object {

/** The first interface of `xml`, parsed on the first call for `T`. */
template <class T>
GDBusInterfaceInfo* interface_info(const char* xml) {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
  return node->interfaces[0];
}

/** The vtable that passes calls and property reads to the `T` registered as the user data. */
template <class T>
const GDBusInterfaceVTable* vtable() {
  static const GDBusInterfaceVTable table{
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
         GDBusMethodInvocation* invocation, gpointer data) { static_cast<T*>(data)->on_call(method, parameters, invocation); },
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
         gpointer data) -> GVariant* { return static_cast<T*>(data)->on_get(property); },
      nullptr,
      {}};
  return &table;
}

}  // namespace platform::gtk::dbus_object
