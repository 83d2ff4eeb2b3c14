// The bare reference the benchmarks measure the program against: one GTK3 window with one
// WebKitGTK 4.1 view, one static page served over a custom scheme, one script-message handler
// with replies. It does what every web-view app must and nothing more, and its web context and view
// settings are the program's own (platform/gtk/view_settings), drawing included: VEMLO_DRAWING
// forces either mode on both sides alike.
//
//   bench-bare [--round-trips FILE] [--page FILE] [--size WIDTHxHEIGHT]
//
// Prints "bare drawing <mode>: <why>" first, "bare loading" when the page's load is asked for and
// "bare first frame" when the page reports its first frame (two animation frames, as the panel
// reports `panel_ready`). With --page, FILE is the page and other paths are served from its
// folder; such a page reports its frame itself, posting {"name":"first_frame"} to `bench`. With --round-trips, FILE (bench/roundtrip.js) is injected and the
// page then times its round trips through the handler, as bench-roundtrip does in the panel:
// "bare ready" after the warm-up, then one batch per "go" line on standard input, each printed as
// "bare batch <microseconds per call>"; "end" or the end of the input ends the program.
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "view_settings.hpp"

static const char PAGE[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title>"
    "<style>body{font:14px sans-serif;margin:16px}</style></head>"
    "<body><p>A bare page.</p><script>\n"
    "const post = (name, args) => window.webkit.messageHandlers.bench\n"
    "  .postMessage(JSON.stringify({ name, args: args ?? {} }))\n"
    "  .then((text) => (typeof text === 'string' && text !== '' ? JSON.parse(text) : null));\n"
    "requestAnimationFrame(() => requestAnimationFrame(async () => {\n"
    "  await post('first_frame');\n"
    "  if (typeof roundTripBatch === 'function') {\n"
    "    const call = () => post('ping');\n"
    "    await warmUp(call);\n"
    "    await post('ready');\n"
    "    while ((await post('next')) === 'go') await post('batch', { us: await roundTripBatch(call) });\n"
    "    await post('end');\n"
    "  }\n"
    "}));\n"
    "</script></body></html>";

static const char* page_file = NULL;  // --page

static void serve(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  if (!page_file) {
    GInputStream* stream = g_memory_input_stream_new_from_data(PAGE, sizeof PAGE - 1, NULL);
    webkit_uri_scheme_request_finish(request, stream, sizeof PAGE - 1, "text/html");
    g_object_unref(stream);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  char* file = NULL;
  if (!path || strcmp(path, "/") == 0) {
    file = g_strdup(page_file);
  } else if (!strstr(path, "..")) {
    char* folder = g_path_get_dirname(page_file);
    file = g_build_filename(folder, path, NULL);
    g_free(folder);
  }
  char* body = NULL;
  gsize length = 0;
  if (!file || !g_file_get_contents(file, &body, &length, NULL)) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no %s", path ? path : "/");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    g_free(file);
    return;
  }
  char* type = g_content_type_guess(file, (const guchar*)body, length, NULL);
  char* mime = g_content_type_get_mime_type(type);
  GInputStream* stream = g_memory_input_stream_new_from_data(body, (gssize)length, g_free);
  webkit_uri_scheme_request_finish(request, stream, (gint64)length, mime);
  g_object_unref(stream);
  g_free(mime);
  g_free(type);
  g_free(file);
}

// The page's "next" waits here for the runner's next line; a line that comes first waits for it.
static WebKitScriptMessageReply* waiting = NULL;
static JSCContext* waiting_context = NULL;
static const char* early = NULL;

static void answer(JSCContext* context, WebKitScriptMessageReply* reply, const char* json) {
  JSCValue* value = jsc_value_new_string(context, json);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

static gboolean on_input(GIOChannel* channel, GIOCondition condition, gpointer data) {
  (void)channel;
  (void)data;
  char line[64];
  size_t got = 0;
  // The runner writes one short line and waits for the batch: it arrives whole.
  if (condition & G_IO_IN) {
    ssize_t n = read(0, line, sizeof line - 1);
    got = n > 0 ? (size_t)n : 0;
  }
  line[got] = '\0';
  const char* said = strncmp(line, "go", 2) == 0 ? "\"go\"" : "\"end\"";
  if (!waiting) {
    early = said;
    return got > 0;
  }
  answer(waiting_context, waiting, said);
  webkit_script_message_reply_unref(waiting);
  g_object_unref(waiting_context);
  waiting = NULL;
  waiting_context = NULL;
  return got > 0;
}

static gboolean on_message(WebKitUserContentManager* content, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  (void)content;
  (void)data;
  char* text = jsc_value_to_string(value);
  if (strstr(text, "\"name\":\"first_frame\"")) {
    printf("bare first frame\n");
    fflush(stdout);
  } else if (strstr(text, "\"name\":\"ready\"")) {
    printf("bare ready\n");
    fflush(stdout);
  } else if (strstr(text, "\"name\":\"batch\"")) {
    const char* us = strstr(text, "\"us\":");
    printf("bare batch %.*s\n", us ? (int)strcspn(us + 5, "}") : 1, us ? us + 5 : "?");
    fflush(stdout);
  } else if (strstr(text, "\"name\":\"next\"") && early) {
    g_free(text);
    answer(jsc_value_get_context(value), reply, early);
    early = NULL;
    return TRUE;
  } else if (strstr(text, "\"name\":\"next\"")) {
    g_free(text);
    waiting = webkit_script_message_reply_ref(reply);
    waiting_context = g_object_ref(jsc_value_get_context(value));
    return TRUE;
  } else if (strstr(text, "\"name\":\"end\"")) {
    gtk_main_quit();
  }
  g_free(text);
  answer(jsc_value_get_context(value), reply, "null");
  return TRUE;
}

int main(int argc, char** argv) {
  const char* round_trips = NULL;
  int width = 360, height = 480;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--round-trips") == 0) {
      round_trips = argv[i + 1];
    } else if (strcmp(argv[i], "--page") == 0) {
      page_file = argv[i + 1];
    } else if (strcmp(argv[i], "--size") == 0 && sscanf(argv[i + 1], "%dx%d", &width, &height) == 2) {
    } else {
      fprintf(stderr, "usage: bench-bare [--round-trips FILE] [--page FILE] [--size WIDTHxHEIGHT]\n");
      return 2;
    }
  }
  platform::gtk::prepare_drawing();
  gtk_init(&argc, &argv);
  platform::gtk::set_toolkit_defaults();
  const platform::gtk::DrawingChoice& drawing = platform::gtk::views_drawing();
  printf("bare drawing %s: %s\n", drawing.drawing == platform::gtk::Drawing::gpu ? "gpu" : "software",
         drawing.why.c_str());
  fflush(stdout);

  // Its own data folders, as the program has, under the data home the runner gives it.
  const char* home = g_get_user_data_dir();
  char* data = g_build_filename(home, "bench-bare", "webview", NULL);
  char* cache = g_build_filename(home, "bench-bare", "webview-cache", NULL);
  WebKitWebContext* context = platform::gtk::make_web_context(data, cache);
  platform::gtk::serve_scheme(context, "bench", serve, NULL, NULL);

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

  WebKitSettings* settings = platform::gtk::make_view_settings(drawing.drawing);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                            "user-content-manager", content, NULL));
  g_object_unref(settings);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare");
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  printf("bare loading\n");
  fflush(stdout);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://localhost/");
  // A --page page may take the runner's lines too (bench/pages/append.html, one reply per "go").
  if (round_trips || page_file) g_io_add_watch(g_io_channel_unix_new(0), GIOCondition(G_IO_IN | G_IO_HUP), on_input, NULL);
  gtk_widget_show_all(window);
  gtk_main();
  g_free(data);
  g_free(cache);
  return 0;
}
