// vemlo-keep-awake: Linux's stand-in for caffeinate as Stay Awake runs it ("-i [-t N] -w PID").
// The hold is a logind idle:sleep inhibitor: the descriptor logind hands back is the hold, kept open
// while we run; it is released when we close it or die, however that happens.
#include <errno.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "args.hpp"

namespace {

struct Run {
  GMainLoop* loop = nullptr;
  GCancellable* cancel = nullptr;
  GDBusConnection* bus = nullptr;
  int hold = -1;
  std::uint64_t seconds_left = 0;
  pid_t watched = 0;
};

// The limit may exceed what one GLib timeout holds, so it counts down in chunks.
constexpr std::uint64_t CHUNK_SECONDS = 1'000'000;

void notice(const char* reason) {
  std::string line = reason;
  std::replace(line.begin(), line.end(), '\n', ' ');
  std::fprintf(stderr, "vemlo-keep-awake: no logind inhibitor here, so nothing holds the system awake: %s\n",
               line.c_str());
}

void notice(GError* error) {
  if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_dbus_error_strip_remote_error(error);
    notice(error->message);
  }
  g_error_free(error);
}

gboolean quit(gpointer data) {
  g_main_loop_quit(static_cast<Run*>(data)->loop);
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

void inhibited(GObject* source, GAsyncResult* result, gpointer data) {
  auto* run = static_cast<Run*>(data);
  GUnixFDList* fds = nullptr;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source), &fds, result, &error);
  if (!reply) return notice(error);
  gint32 index = -1;
  g_variant_get(reply, "(h)", &index);
  g_variant_unref(reply);
  gint count = 0;
  gint* received = fds ? g_unix_fd_list_steal_fds(fds, &count) : nullptr;
  for (gint i = 0; i < count; ++i) {
    if (i == index) {
      run->hold = received[i];
      fcntl(run->hold, F_SETFD, FD_CLOEXEC);
    } else {
      close(received[i]);
    }
  }
  g_free(received);
  if (fds) g_object_unref(fds);
  if (run->hold < 0) notice("logind's answer carried no descriptor");
}

void connected(GObject*, GAsyncResult* result, gpointer data) {
  auto* run = static_cast<Run*>(data);
  GError* error = nullptr;
  run->bus = g_bus_get_finish(result, &error);
  if (!run->bus) return notice(error);
  // The hold outlives the bus connection: losing the bus must not end us (GLib would raise SIGTERM).
  g_dbus_connection_set_exit_on_close(run->bus, FALSE);
  g_dbus_connection_call_with_unix_fd_list(
      run->bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
      g_variant_new("(ssss)", "idle:sleep", "Vemlo", "Stay Awake", "block"), G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, run->cancel, inhibited, run);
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

  g_bus_get(G_BUS_TYPE_SYSTEM, run.cancel, connected, &run);
  g_main_loop_run(run.loop);

  if (run.hold >= 0) close(run.hold);
  g_cancellable_cancel(run.cancel);
  if (pidfd >= 0) close(pidfd);
  if (run.bus) g_object_unref(run.bus);
  g_object_unref(run.cancel);
  g_main_loop_unref(run.loop);
  return 0;
}
