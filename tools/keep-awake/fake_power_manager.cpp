// A stand-in for a desktop's idle inhibitors on a session bus, for tests. On the bus at argv[1] it
// owns, with "--power-management", org.freedesktop.PowerManagement (Inhibit(who, why) -> cookie
// and UnInhibit(cookie) on /org/freedesktop/PowerManagement/Inhibit) and, with
// "--session-manager", org.gnome.SessionManager (Inhibit(app, xid, why, flags) -> cookie and
// Uninhibit(cookie) on /org/gnome/SessionManager). With "--refuse" every Inhibit is answered with
// AccessDenied. Lines on stdout: "ready" once every name is owned; per Inhibit
// "inhibit\t<name>\t<arguments, tab-separated>"; a cookie given back "uninhibit\t<name>"; a caller
// that leaves the bus with a cookie still held "vanished\t<name>", as the real ones drop it then.
#include <gio/gio.h>
#include <glib-unix.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fake_bus.hpp"

namespace {

constexpr const char* POWER_MANAGEMENT = "org.freedesktop.PowerManagement";
constexpr const char* SESSION_MANAGER = "org.gnome.SessionManager";

constexpr const char* POWER_MANAGEMENT_XML =
    "<node><interface name='org.freedesktop.PowerManagement.Inhibit'>"
    "<method name='Inhibit'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='UnInhibit'><arg type='u' direction='in'/></method></interface></node>";
constexpr const char* SESSION_MANAGER_XML =
    "<node><interface name='org.gnome.SessionManager'>"
    "<method name='Inhibit'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='u' direction='out'/></method>"
    "<method name='Uninhibit'><arg type='u' direction='in'/></method></interface></node>";

struct Held {
  std::string service;
  std::string sender;
  guint watch = 0;
};

bool REFUSE = false;
int OWNING = 0;  // names asked for and not yet owned
guint32 NEXT_COOKIE = 1;
std::map<guint32, Held> HELD;
GDBusConnection* BUS = nullptr;
GMainLoop* LOOP = nullptr;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void sender_vanished(GDBusConnection*, const gchar* name, gpointer) {
  for (auto it = HELD.begin(); it != HELD.end();) {
    if (it->second.sender != name) {
      ++it;
      continue;
    }
    say("vanished\t" + it->second.service);
    g_bus_unwatch_name(it->second.watch);
    it = HELD.erase(it);
  }
}

void call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
          GDBusMethodInvocation* invocation, gpointer data) {
  const std::string service = static_cast<const char*>(data);
  if (std::strcmp(method, "Inhibit") == 0) {
    std::string line = "inhibit\t" + service;
    for (gsize i = 0; i < g_variant_n_children(parameters); ++i) {
      GVariant* arg = g_variant_get_child_value(parameters, i);
      line += "\t" + (g_variant_is_of_type(arg, G_VARIANT_TYPE_STRING) ? std::string(g_variant_get_string(arg, nullptr))
                                                                         : std::to_string(g_variant_get_uint32(arg)));
      g_variant_unref(arg);
    }
    say(line);
    if (REFUSE) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                 "Permission denied");
      return;
    }
    const guint32 cookie = NEXT_COOKIE++;
    HELD[cookie] = {service, sender, 0};
    // Vanishing is told for a name that is gone already, too: the cookie must be in place first.
    HELD[cookie].watch =
        g_bus_watch_name_on_connection(BUS, sender, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr, sender_vanished, nullptr, nullptr);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", cookie));
    return;
  }
  guint32 cookie = 0;
  g_variant_get(parameters, "(u)", &cookie);
  const auto it = HELD.find(cookie);
  if (it == HELD.end() || it->second.service != service || it->second.sender != sender) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs", "no such cookie");
    return;
  }
  g_bus_unwatch_name(it->second.watch);
  HELD.erase(it);
  say("uninhibit\t" + service);
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable VTABLE = {call, nullptr, nullptr, {}};

void acquired(GDBusConnection*, const gchar*, gpointer) {
  if (--OWNING == 0) say("ready");
}

void lost(GDBusConnection*, const gchar* name, gpointer) {
  if (OWNING == 0) return;  // the bus went away later: the cookies stay watched
  say(std::string("lost\t") + name);
  g_main_loop_quit(LOOP);
}

gboolean stop(gpointer) {
  g_main_loop_quit(LOOP);
  return G_SOURCE_REMOVE;
}

bool serve(const char* name, const char* path, const char* xml) {
  GError* error = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, &error);
  if (!node || !g_dbus_connection_register_object(BUS, path, node->interfaces[0], &VTABLE, const_cast<char*>(name),
                                                  nullptr, &error)) {
    std::fprintf(stderr, "vemlo-fake-power-manager: %s\n", error->message);
    return false;
  }
  g_dbus_node_info_unref(node);
  ++OWNING;
  g_bus_own_name_on_connection(BUS, name, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, acquired, lost, nullptr, nullptr);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool power_management = false;
  bool session_manager = false;
  for (int i = 2; i < argc; ++i) {
    REFUSE = REFUSE || std::strcmp(argv[i], "--refuse") == 0;
    power_management = power_management || std::strcmp(argv[i], "--power-management") == 0;
    session_manager = session_manager || std::strcmp(argv[i], "--session-manager") == 0;
  }
  if (argc < 2 || (!power_management && !session_manager)) {
    std::fprintf(stderr,
                 "usage: vemlo-fake-power-manager BUS-ADDRESS [--power-management] [--session-manager] [--refuse]\n");
    return 2;
  }
  LOOP = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGTERM, stop, nullptr);

  BUS = connect_to_bus(argv[1], "vemlo-fake-power-manager");
  if (!BUS) return 1;
  g_dbus_connection_set_exit_on_close(BUS, FALSE);
  if (power_management && !serve(POWER_MANAGEMENT, "/org/freedesktop/PowerManagement/Inhibit", POWER_MANAGEMENT_XML))
    return 1;
  if (session_manager && !serve(SESSION_MANAGER, "/org/gnome/SessionManager", SESSION_MANAGER_XML)) return 1;
  g_main_loop_run(LOOP);
  g_object_unref(BUS);
  return 0;
}
