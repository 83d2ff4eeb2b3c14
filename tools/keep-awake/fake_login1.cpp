// A stand-in logind for tests: owns org.freedesktop.login1 on the bus at argv[1] and answers
// Manager.Inhibit with the write end of a pipe whose read end it watches, so a test sees when the
// hold is released. Lines on stdout: "ready", then per call "inhibit\t<what>\t<who>\t<why>\t<mode>"
// and, at the hold's end, "released". As logind does, it refuses a "what" outside its list (a
// colon-separated list of shutdown, sleep, idle and the handle-* keys) and a mode other than
// "block" or "delay", "delay" only for shutdown and sleep. With "--refuse" every call is answered
// with AccessDenied.
// The Manager's LidClosed starts false; with "--lid", a line "lid 1" or "lid 0" on stdin sets it,
// announces it with PropertiesChanged and then says "lid\t1" or "lid\t0", and a line "idle"
// announces a change of another property, IdleHint, and says "idle". ("--lid" is asked for so
// that a fake started without it never reads a terminal it was handed.)
#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "fake_bus.hpp"

namespace {

constexpr const char* XML =
    "<node><interface name='org.freedesktop.login1.Manager'><method name='Inhibit'>"
    "<arg type='s' name='what' direction='in'/><arg type='s' name='who' direction='in'/>"
    "<arg type='s' name='why' direction='in'/><arg type='s' name='mode' direction='in'/>"
    "<arg type='h' name='pipe_fd' direction='out'/></method>"
    "<property name='LidClosed' type='b' access='read'/></interface></node>";

bool REFUSE = false;
bool OWNED = false;
bool LID_CLOSED = false;
GDBusConnection* BUS = nullptr;
GMainLoop* LOOP = nullptr;

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

gboolean hold_readable(gint fd, GIOCondition, gpointer) {
  char byte;
  const auto n = read(fd, &byte, 1);
  if (n > 0) return G_SOURCE_CONTINUE;
  say("released");
  close(fd);
  return G_SOURCE_REMOVE;
}

// What logind says of a what or mode it does not take, or nothing.
const char* invalid(const char* what, const char* mode) {
  static const char* const KNOWN[] = {"shutdown",          "sleep",
                                      "idle",              "handle-power-key",
                                      "handle-suspend-key", "handle-hibernate-key",
                                      "handle-lid-switch", "handle-reboot-key"};
  bool only_delayable = true;
  gchar** parts = g_strsplit(what, ":", -1);
  bool known = parts[0] != nullptr;
  for (gchar** part = parts; *part; ++part) {
    bool found = false;
    for (const char* name : KNOWN) found = found || std::strcmp(*part, name) == 0;
    known = known && found;
    only_delayable = only_delayable && (std::strcmp(*part, "shutdown") == 0 || std::strcmp(*part, "sleep") == 0);
  }
  g_strfreev(parts);
  if (!known) return "Unknown inhibitor kind";
  if (std::strcmp(mode, "block") == 0) return nullptr;
  if (std::strcmp(mode, "delay") == 0 && only_delayable) return nullptr;
  return "Unknown inhibitor mode";
}

void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
          GDBusMethodInvocation* invocation, gpointer) {
  const gchar *what, *who, *why, *mode;
  g_variant_get(parameters, "(&s&s&s&s)", &what, &who, &why, &mode);
  gchar* line = g_strdup_printf("inhibit\t%s\t%s\t%s\t%s", what, who, why, mode);
  say(line);
  g_free(line);
  if (const char* wrong = invalid(what, mode)) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs", wrong);
    return;
  }
  if (REFUSE) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                               "Permission denied");
    return;
  }
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "no pipe");
    return;
  }
  GUnixFDList* fds = g_unix_fd_list_new_from_array(&ends[1], 1);  // takes the write end
  g_unix_fd_add(ends[0], static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), hold_readable, nullptr);
  g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", 0), fds);
  g_object_unref(fds);
}

GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError** error,
                       gpointer) {
  if (std::strcmp(name, "LidClosed") == 0) return g_variant_new_boolean(LID_CLOSED);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}

const GDBusInterfaceVTable VTABLE = {call, get_property, nullptr, {}};

void announce(const char* property, bool value) {
  GVariantBuilder changed;
  g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&changed, "{sv}", property, g_variant_new_boolean(value));
  g_dbus_connection_emit_signal(BUS, nullptr, "/org/freedesktop/login1", "org.freedesktop.DBus.Properties",
                                "PropertiesChanged",
                                g_variant_new("(sa{sv}as)", "org.freedesktop.login1.Manager", &changed, nullptr),
                                nullptr);
  g_dbus_connection_flush_sync(BUS, nullptr, nullptr);
}

void set_lid(bool closed) {
  LID_CLOSED = closed;
  announce("LidClosed", closed);
  say(closed ? "lid\t1" : "lid\t0");
}

// Commands on stdin, one a line; its end ends only the reading.
gboolean stdin_readable(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* line = nullptr;
  gsize length = 0;
  if (g_io_channel_read_line(channel, &line, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) return G_SOURCE_REMOVE;
  g_strchomp(line);
  if (std::strcmp(line, "lid 1") == 0) set_lid(true);
  if (std::strcmp(line, "lid 0") == 0) set_lid(false);
  if (std::strcmp(line, "idle") == 0) {
    announce("IdleHint", false);
    say("idle");
  }
  g_free(line);
  return G_SOURCE_CONTINUE;
}

void acquired(GDBusConnection*, const gchar*, gpointer) {
  OWNED = true;
  say("ready");
}

// Not taking the name is a failed start; losing it with the bus later leaves the holds watched.
void lost(GDBusConnection*, const gchar*, gpointer) {
  if (OWNED) return;
  say("lost");
  g_main_loop_quit(LOOP);
}

gboolean stop(gpointer) {
  g_main_loop_quit(LOOP);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  bool lid_commands = false;
  for (int i = 2; i < argc; ++i) {
    REFUSE = REFUSE || std::strcmp(argv[i], "--refuse") == 0;
    lid_commands = lid_commands || std::strcmp(argv[i], "--lid") == 0;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: vemlo-fake-login1 BUS-ADDRESS [--refuse] [--lid]\n");
    return 2;
  }
  LOOP = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGTERM, stop, nullptr);

  GDBusConnection* bus = connect_to_bus(argv[1], "vemlo-fake-login1");
  if (!bus) return 1;
  GError* error = nullptr;
  // Holds outlive the bus, as logind's do: a test may take the bus away and still watch them.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  BUS = bus;
  GIOChannel* commands = nullptr;
  if (lid_commands) {
    commands = g_io_channel_unix_new(STDIN_FILENO);
    g_io_add_watch(commands, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), stdin_readable, nullptr);
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(XML, nullptr);
  g_dbus_connection_register_object(bus, "/org/freedesktop/login1", node->interfaces[0], &VTABLE, nullptr, nullptr,
                                    &error);
  g_bus_own_name_on_connection(bus, "org.freedesktop.login1", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, acquired, lost,
                               nullptr, nullptr);
  g_main_loop_run(LOOP);
  if (commands) g_io_channel_unref(commands);
  g_dbus_node_info_unref(node);
  g_object_unref(bus);
  return 0;
}
