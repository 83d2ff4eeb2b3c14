// vemlo-keep-awake: Linux's stand-in for caffeinate as Stay Awake runs it ("-i [-t N] -w PID").
// Like caffeinate -i it keeps only idle sleep away: a suspend the user asks for still happens. It
// holds every idle inhibitor it finds: logind's "idle" block on the system bus (the descriptor
// logind hands back is the hold, released when we close it or die, however that happens), and on
// the session bus the desktop's power manager (org.freedesktop.PowerManagement) and session
// manager (org.gnome.SessionManager), whose cookies end with UnInhibit or with our connection.
//
// Our parent gives us a pipe as standard input and learns that we hold something when we let go
// of it. When nothing at all can be held we say why in one line and end with status 1.
#include <errno.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "args.hpp"

namespace {

// How long the inhibitors have to answer. A bus that says nothing in that time holds nothing, and
// our parent waits for us only a little longer.
constexpr gint ASK_LIMIT_MS = 2000;

// The limit may exceed what one GLib timeout holds, so it counts down in chunks.
constexpr std::uint64_t CHUNK_SECONDS = 1'000'000;

constexpr const char* WHO = "Vemlo";
constexpr const char* WHY = "Stay Awake";
constexpr guint32 GNOME_INHIBIT_IDLE = 8;

struct Run {
  GMainLoop* loop = nullptr;
  GCancellable* cancel = nullptr;
  GDBusConnection* system_bus = nullptr;
  GDBusConnection* session_bus = nullptr;
  int logind = -1;                                // logind's hold
  std::optional<guint32> power_management;       // the power manager's cookie
  std::optional<guint32> session_manager;        // the session manager's cookie
  int asking = 0;                                 // asks not yet answered
  bool told = false;                              // the parent knows we hold something
  std::vector<std::string> refusals;              // why each one holds nothing
  int status = 0;
  std::uint64_t seconds_left = 0;
  pid_t watched = 0;
};

bool holding(const Run& run) { return run.logind >= 0 || run.power_management || run.session_manager; }

gboolean quit(gpointer data) {
  g_main_loop_quit(static_cast<Run*>(data)->loop);
  return G_SOURCE_REMOVE;
}

void give_up(Run* run) {
  if (run->status != 0) return;
  std::string why;
  for (const auto& refusal : run->refusals) why += (why.empty() ? "" : "; ") + refusal;
  if (why.empty()) why = "nothing answered";
  std::replace(why.begin(), why.end(), '\n', ' ');
  std::fprintf(stderr, "vemlo-keep-awake: nothing holds the system awake: %s\n", why.c_str());
  run->status = 1;
  g_main_loop_quit(run->loop);
}

// Standard input becomes the null device: the pipe's read end closes, which is what the parent
// waits for.
void tell_parent() {
  const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, STDIN_FILENO);
    close(null);
  } else {
    close(STDIN_FILENO);
  }
}

// One ask answered, held or not.
void answered(Run* run) {
  --run->asking;
  if (holding(*run)) {
    if (!run->told) {
      run->told = true;
      tell_parent();
    }
  } else if (run->asking == 0) {
    give_up(run);
  }
}

void refused(Run* run, const char* who, GError* error) {
  if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_dbus_error_strip_remote_error(error);
    run->refusals.push_back(std::string(who) + ": " + error->message);
  }
  g_error_free(error);
}

gboolean out_of_time(gpointer data) {
  auto* run = static_cast<Run*>(data);
  if (!holding(*run)) {
    run->refusals.push_back("no answer within " + std::to_string(ASK_LIMIT_MS / 1000) + " s");
    give_up(run);
  }
  return G_SOURCE_REMOVE;
}

gboolean tick(gpointer data);

void arm_limit(Run* run) {
  const auto step = std::min(run->seconds_left, CHUNK_SECONDS);
  run->seconds_left -= step;
  g_timeout_add(static_cast<guint>(step * 1000), tick, run);
}

gboolean tick(gpointer data) {
  auto* run = static_cast<Run*>(data);
  if (run->seconds_left == 0) return quit(run);
  arm_limit(run);
  return G_SOURCE_REMOVE;
}

// By system call: glibc's wrapper is newer than some systems we run on (and 2.36's header lacks C linkage).
int pidfd_open(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

gboolean watched_ended(gint, GIOCondition, gpointer data) { return quit(data); }

// Without pidfd_open (before Linux 5.3) the process is asked after now and then.
gboolean poll_watched(gpointer data) {
  auto* run = static_cast<Run*>(data);
  if (kill(run->watched, 0) == 0 || errno == EPERM) return G_SOURCE_CONTINUE;
  return quit(run);
}

void logind_answered(GObject* source, GAsyncResult* result, gpointer data) {
  auto* run = static_cast<Run*>(data);
  GUnixFDList* fds = nullptr;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source), &fds, result, &error);
  if (!reply) {
    refused(run, "logind", error);
    return answered(run);
  }
  gint32 index = -1;
  g_variant_get(reply, "(h)", &index);
  g_variant_unref(reply);
  gint count = 0;
  gint* received = fds ? g_unix_fd_list_steal_fds(fds, &count) : nullptr;
  for (gint i = 0; i < count; ++i) {
    if (i == index && run->logind < 0) {
      run->logind = received[i];
      fcntl(run->logind, F_SETFD, FD_CLOEXEC);
    } else {
      close(received[i]);
    }
  }
  g_free(received);
  if (fds) g_object_unref(fds);
  if (run->logind < 0) run->refusals.push_back("logind: its answer carried no descriptor");
  answered(run);
}

void system_connected(GObject*, GAsyncResult* result, gpointer data) {
  auto* run = static_cast<Run*>(data);
  GError* error = nullptr;
  run->system_bus = g_bus_get_finish(result, &error);
  if (!run->system_bus) {
    refused(run, "logind", error);
    return answered(run);
  }
  // The hold outlives the bus connection: losing the bus must not end us (GLib would raise SIGTERM).
  g_dbus_connection_set_exit_on_close(run->system_bus, FALSE);
  // "idle" only: "sleep" would refuse the suspend the user asks for as well.
  g_dbus_connection_call_with_unix_fd_list(
      run->system_bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
      g_variant_new("(ssss)", "idle", WHO, WHY, "block"), G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, ASK_LIMIT_MS,
      nullptr, run->cancel, logind_answered, run);
}

// The session-bus inhibitors: each answers a cookie.
struct SessionInhibitor {
  const char* label;
  const char* name;
  const char* path;
  const char* interface;
  const char* release;  // the method that gives the cookie back
  std::optional<guint32> Run::*cookie;
};

const SessionInhibitor POWER_MANAGEMENT = {"org.freedesktop.PowerManagement", "org.freedesktop.PowerManagement",
                                           "/org/freedesktop/PowerManagement/Inhibit",
                                           "org.freedesktop.PowerManagement.Inhibit", "UnInhibit",
                                           &Run::power_management};
const SessionInhibitor SESSION_MANAGER = {"org.gnome.SessionManager", "org.gnome.SessionManager",
                                          "/org/gnome/SessionManager", "org.gnome.SessionManager", "Uninhibit",
                                          &Run::session_manager};

struct SessionAsk {
  Run* run;
  const SessionInhibitor* inhibitor;
};

void session_answered(GObject* source, GAsyncResult* result, gpointer data) {
  auto* ask = static_cast<SessionAsk*>(data);
  Run* run = ask->run;
  const SessionInhibitor* inhibitor = ask->inhibitor;
  delete ask;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) {
    refused(run, inhibitor->label, error);
    return answered(run);
  }
  guint32 cookie = 0;
  g_variant_get(reply, "(u)", &cookie);
  g_variant_unref(reply);
  run->*(inhibitor->cookie) = cookie;
  answered(run);
}

void ask_session(Run* run, const SessionInhibitor& inhibitor, GVariant* parameters) {
  ++run->asking;
  // No auto-start: we hold what the desktop runs, we do not start a power manager of our own.
  g_dbus_connection_call(run->session_bus, inhibitor.name, inhibitor.path, inhibitor.interface, "Inhibit", parameters,
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, ASK_LIMIT_MS, run->cancel,
                         session_answered, new SessionAsk{run, &inhibitor});
}

// The cookies die with the connection: what is left is logind's hold, if any.
void session_closed(GDBusConnection*, gboolean, GError*, gpointer data) {
  auto* run = static_cast<Run*>(data);
  run->power_management.reset();
  run->session_manager.reset();
  if (run->told && !holding(*run)) {
    run->refusals = {"the session bus went away"};
    give_up(run);
  }
}

void session_connected(GObject*, GAsyncResult* result, gpointer data) {
  auto* run = static_cast<Run*>(data);
  GError* error = nullptr;
  run->session_bus = g_dbus_connection_new_for_address_finish(result, &error);
  if (!run->session_bus) {
    refused(run, "session bus", error);
    return answered(run);
  }
  g_dbus_connection_set_exit_on_close(run->session_bus, FALSE);
  g_signal_connect(run->session_bus, "closed", G_CALLBACK(session_closed), run);
  ask_session(run, POWER_MANAGEMENT, g_variant_new("(ss)", WHO, WHY));
  ask_session(run, SESSION_MANAGER, g_variant_new("(susu)", WHO, 0u, WHY, GNOME_INHIBIT_IDLE));
  answered(run);  // the connection's own ask
}

// The session bus's address, or none. Never GLib's fallback of launching a bus of its own: one
// nobody else is on holds nothing, and it would outlive us.
std::optional<std::string> session_address() {
  const char* set = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (set && *set) return std::string(set);
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return std::nullopt;
  const std::string path = std::string(runtime) + "/bus";
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return std::nullopt;
  gchar* escaped = g_dbus_address_escape_value(path.c_str());
  std::string address = std::string("unix:path=") + escaped;
  g_free(escaped);
  return address;
}

// Gives the cookies back now rather than when the connection ends (a killed run relies on that).
void release_session(Run& run) {
  if (!run.session_bus || g_dbus_connection_is_closed(run.session_bus)) return;
  for (const auto* inhibitor : {&POWER_MANAGEMENT, &SESSION_MANAGER}) {
    const auto& cookie = run.*(inhibitor->cookie);
    if (!cookie) continue;
    GVariant* reply = g_dbus_connection_call_sync(run.session_bus, inhibitor->name, inhibitor->path,
                                                  inhibitor->interface, inhibitor->release,
                                                  g_variant_new("(u)", *cookie), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                  1000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const auto parsed = keep_awake::parse({argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0)});
  if (!parsed.options) {
    std::fprintf(stderr, "vemlo-keep-awake: %s\n", parsed.error.c_str());
    return 2;
  }
  const auto& options = *parsed.options;

  // Checked first, so a process already gone ends us at once, without a hold.
  int pidfd = -1;
  if (options.pid) {
    pidfd = pidfd_open(*options.pid);  // close-on-exec by the kernel
    if (pidfd < 0 && (errno == ESRCH || (kill(*options.pid, 0) != 0 && errno == ESRCH))) return 0;
  }

  Run run;
  run.loop = g_main_loop_new(nullptr, FALSE);
  run.cancel = g_cancellable_new();
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, quit, &run);
  if (pidfd >= 0) {
    g_unix_fd_add(pidfd, G_IO_IN, watched_ended, &run);
  } else if (options.pid) {
    run.watched = *options.pid;
    g_timeout_add(500, poll_watched, &run);
  }
  if (options.seconds) {
    run.seconds_left = *options.seconds;
    arm_limit(&run);
  }

  run.asking = 1;
  g_bus_get(G_BUS_TYPE_SYSTEM, run.cancel, system_connected, &run);
  if (const auto address = session_address()) {
    ++run.asking;
    g_dbus_connection_new_for_address(address->c_str(),
                                      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                      nullptr, run.cancel, session_connected, &run);
  } else {
    run.refusals.push_back("session bus: none in this session");
  }
  g_timeout_add(ASK_LIMIT_MS + 500, out_of_time, &run);
  g_main_loop_run(run.loop);

  if (run.logind >= 0) close(run.logind);
  g_cancellable_cancel(run.cancel);
  release_session(run);
  if (pidfd >= 0) close(pidfd);
  if (run.session_bus) g_object_unref(run.session_bus);
  if (run.system_bus) g_object_unref(run.system_bus);
  g_object_unref(run.cancel);
  g_main_loop_unref(run.loop);
  return run.status;
}
