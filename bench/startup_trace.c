// LD_PRELOAD'ed into the program or the bare reference for the start-up breakdown: writes
// "trace <us> <step>" on standard error (wall clock, microseconds) at the toolkit and WebKit calls
// that mark the steps of a start-up. Every wrapper calls the real function. Children do not
// inherit it: the web processes are not traced.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "trace_mark.h"


__attribute__((constructor)) static void loaded(void) {
  unsetenv("LD_PRELOAD");
  mark("loaded", NULL);  // the dynamic loader is done: main() is next
}

// The configuration is built on a thread of its own and joined before the toolkit starts.
static int joins = 0;
int pthread_join(pthread_t thread, void** value) {
  int result = REAL(pthread_join)(thread, value);
  if (__atomic_fetch_add(&joins, 1, __ATOMIC_SEQ_CST) == 0) mark("first-thread-joined", NULL);
  return result;
}

gboolean gtk_init_check(int* argc, char*** argv) {
  mark("gtk-init", NULL);
  gboolean ok = REAL(gtk_init_check)(argc, argv);
  mark("gtk-up", NULL);
  return ok;
}

void gtk_init(int* argc, char*** argv) {
  mark("gtk-init", NULL);
  REAL(gtk_init)(argc, argv);
  mark("gtk-up", NULL);
}

WebKitWebContext* webkit_web_context_new_with_website_data_manager(WebKitWebsiteDataManager* manager) {
  mark("context-new", NULL);
  return REAL(webkit_web_context_new_with_website_data_manager)(manager);
}

gboolean webkit_user_content_manager_register_script_message_handler_with_reply(WebKitUserContentManager* m,
                                                                                const char* name,
                                                                                const char* world) {
  mark("view-new", name);
  return REAL(webkit_user_content_manager_register_script_message_handler_with_reply)(m, name, world);
}

void webkit_web_view_load_uri(WebKitWebView* view, const gchar* uri) {
  mark("load-uri", uri);
  REAL(webkit_web_view_load_uri)(view, uri);
}

void webkit_uri_scheme_request_finish_with_response(WebKitURISchemeRequest* request,
                                                    WebKitURISchemeResponse* response) {
  mark("served", webkit_uri_scheme_request_get_uri(request));
  REAL(webkit_uri_scheme_request_finish_with_response)(request, response);
}

void webkit_uri_scheme_request_finish(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length,
                                      const gchar* type) {
  mark("served", webkit_uri_scheme_request_get_uri(request));
  REAL(webkit_uri_scheme_request_finish)(request, stream, length, type);
}

void gtk_main(void) {
  mark("main-loop", NULL);
  REAL(gtk_main)();
}

// The setup's slower steps on the main thread: D-Bus connections (the lid's system bus), udev (the power
// supplies) and the first child (`vemlo daemon start`).
GDBusConnection* g_dbus_connection_new_for_address_sync(const gchar* address, GDBusConnectionFlags flags,
                                                        GDBusAuthObserver* observer, GCancellable* cancellable,
                                                        GError** error) {
  mark("dbus-connect", NULL);
  GDBusConnection* c = REAL(g_dbus_connection_new_for_address_sync)(address, flags, observer, cancellable, error);
  mark("dbus-connected", NULL);
  return c;
}

typedef struct _GUdevClient GUdevClient;
GUdevClient* g_udev_client_new(const gchar* const* subsystems) {
  mark("udev", NULL);
  return ((GUdevClient * (*)(const gchar* const*)) dlsym(RTLD_NEXT, "g_udev_client_new"))(subsystems);
}

#include <spawn.h>
int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
  mark("spawn", path);
  return REAL(posix_spawn)(pid, path, actions, attr, argv, envp);
}
