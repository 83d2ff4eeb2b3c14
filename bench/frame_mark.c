// LD_PRELOAD'ed into the program (or the bare reference) by bench/chat-open.mjs: every web view
// made with a script-message handler also gets a small user script that reports two frames:
//   "trace <us> frame <path>"        the first frame drawn with the page's own content (an
//                                     element of its body other than scripts and SvelteKit's
//                                     wrapper), two animation frames after it appeared, as the
//                                     panel's panel_ready and the bare page's first_frame count;
//   "trace <us> ready-frame <path>"  the same for the chat page's ready view (its `.shell`).
// Wall clock in microseconds on standard error, as bench/startup_trace.c writes its marks. The
// page and the program are otherwise untouched: the script only watches the document.
//
// "trace <us> load-uri <uri>" marks each page's load as it is asked for.
//
// With BENCH_OPEN_CHAT set, a line "open <id>" on standard input plays a click on a chat in the
// panel: "trace <us> request" is written, then the panel page asks for the chat window with the
// panel's own command, as its chat rows do.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <glib-unix.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "page_mark.h"

static const char WATCH[] =
    "(() => {\n"
    "  const post = (what) => window.webkit.messageHandlers.benchFrame.postMessage(what + ' ' + location.pathname);\n"
    "  const seen = new Set();\n"
    "  const marks = [\n"
    "    ['frame', 'body :not(script):not(div[style=\"display: contents\"])'],\n"
    "    ['ready-frame', '.shell'],\n"
    "  ];\n"
    "  const check = () => {\n"
    "    for (const [what, selector] of marks) {\n"
    "      if (seen.has(what) || !document.querySelector(selector)) continue;\n"
    "      seen.add(what);\n"
    "      requestAnimationFrame(() => requestAnimationFrame(() => post(what)));\n"
    "    }\n"
    "    if (seen.size === marks.length) observer.disconnect();\n"
    "  };\n"
    "  const observer = new MutationObserver(check);\n"
    "  observer.observe(document, { childList: true, subtree: true });\n"
    "})();\n";

gboolean webkit_user_content_manager_register_script_message_handler_with_reply(WebKitUserContentManager* m,
                                                                                const char* name,
                                                                                const char* world) {
  WebKitUserScript* script = webkit_user_script_new(WATCH, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
  webkit_user_content_manager_add_script(m, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler(m, "benchFrame");
  g_signal_connect(m, "script-message-received::benchFrame", G_CALLBACK(on_page_mark), NULL);
  return REAL(webkit_user_content_manager_register_script_message_handler_with_reply)(m, name, world);
}

// The panel's view, known by the page it loads.
static WebKitWebView* panel = NULL;

void webkit_web_view_load_uri(WebKitWebView* view, const gchar* uri) {
  if (strstr(uri, "/panel/")) panel = view;
  mark("load-uri", uri);
  REAL(webkit_web_view_load_uri)(view, uri);
}

static gboolean on_input(gint fd, GIOCondition condition, gpointer data) {
  (void)condition;
  (void)data;
  char line[128];
  ssize_t n = read(fd, line, sizeof line - 1);
  if (n <= 0) return G_SOURCE_REMOVE;
  line[n] = '\0';
  line[strcspn(line, "\n")] = '\0';
  if (strncmp(line, "open ", 5) != 0 || !panel) return G_SOURCE_CONTINUE;
  // Only an id of letters, digits and dashes goes into the script, as the panel's command takes.
  static const char ID[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-";
  if (line[5] == '\0' || line[5 + strspn(line + 5, ID)] != '\0') return G_SOURCE_CONTINUE;
  char script[256];
  snprintf(script, sizeof script, "window.__VEMLO_SHELL__.invoke('open_chat', { id: '%s' })", line + 5);
  mark("request", line + 5);
  webkit_web_view_evaluate_javascript(panel, script, -1, NULL, NULL, NULL, NULL, NULL);
  return G_SOURCE_CONTINUE;
}

__attribute__((constructor)) static void loaded(void) {
  if (getenv("BENCH_OPEN_CHAT")) g_unix_fd_add(0, G_IO_IN | G_IO_HUP, on_input, NULL);
  unsetenv("BENCH_OPEN_CHAT");
}
