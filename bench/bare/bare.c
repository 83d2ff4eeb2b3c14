// The bare reference the benchmarks measure the program against: one GTK3 window with one
// WebKitGTK 4.1 view, one static page served over a custom scheme, one script-message handler
// with replies. It does what every web-view app must and nothing more.
//
//   bench-bare [--round-trips FILE]
//
// Prints "bare first frame" when the page reports its first frame (two animation frames, as the
// panel reports `panel_ready`). With --round-trips, FILE (bench/roundtrip.js) is injected and the
// page then times its round trips through the handler; the result is printed as
// "bare round trips <json>" and the program ends.
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char PAGE[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title>"
    "<style>body{font:14px sans-serif;margin:16px}</style></head>"
    "<body><p>A bare page.</p><script>\n"
    "const post = (name, args) => window.webkit.messageHandlers.bench\n"
    "  .postMessage(JSON.stringify({ name, args: args ?? {} }))\n"
    "  .then((text) => (typeof text === 'string' && text !== '' ? JSON.parse(text) : null));\n"
    "requestAnimationFrame(() => requestAnimationFrame(async () => {\n"
    "  await post('first_frame');\n"
    "  if (typeof roundTrips === 'function') {\n"
    "    const result = await roundTrips(() => post('ping'));\n"
    "    await post('round_trips', result);\n"
    "  }\n"
    "}));\n"
    "</script></body></html>";

static void serve(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  GInputStream* stream = g_memory_input_stream_new_from_data(PAGE, sizeof PAGE - 1, NULL);
  webkit_uri_scheme_request_finish(request, stream, sizeof PAGE - 1, "text/html");
  g_object_unref(stream);
}

static gboolean on_message(WebKitUserContentManager* content, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  (void)content;
  (void)data;
  char* text = jsc_value_to_string(value);
  if (strstr(text, "\"name\":\"first_frame\"")) {
    printf("bare first frame\n");
    fflush(stdout);
  } else if (strstr(text, "\"name\":\"round_trips\"")) {
    const char* args = strstr(text, "\"args\":");
    printf("bare round trips %.*s\n", args ? (int)(strlen(args + 7) - 1) : 2, args ? args + 7 : "{}");
    fflush(stdout);
    gtk_main_quit();
  }
  g_free(text);
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "null");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

int main(int argc, char** argv) {
  const char* round_trips = NULL;
  if (argc == 3 && strcmp(argv[1], "--round-trips") == 0) round_trips = argv[2];
  gtk_init(&argc, &argv);

  // Its own data folders, as the program has, under the data home the runner gives it.
  const char* home = g_get_user_data_dir();
  char* data = g_build_filename(home, "bench-bare", "webview", NULL);
  char* cache = g_build_filename(home, "bench-bare", "webview-cache", NULL);
  WebKitWebsiteDataManager* manager =
      webkit_website_data_manager_new("base-data-directory", data, "base-cache-directory", cache, NULL);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "bench");
  webkit_web_context_register_uri_scheme(context, "bench", serve, NULL, NULL);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (round_trips) {
    char* script = NULL;
    if (!g_file_get_contents(round_trips, &script, NULL, NULL)) {
      fprintf(stderr, "cannot read %s\n", round_trips);
      return 2;
    }
    WebKitUserScript* user = webkit_user_script_new(script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
    webkit_user_content_manager_add_script(content, user);
    webkit_user_script_unref(user);
    g_free(script);
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", NULL);
  g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(on_message), NULL);

  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, NULL));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare");
  gtk_window_set_default_size(GTK_WINDOW(window), 360, 480);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  g_free(data);
  g_free(cache);
  return 0;
}
