// LD_PRELOAD'ed into the program by bench/long-chat.mjs (beside bench/frame_mark.c, which plays the
// panel click): every web view made with a script-message handler also gets a small user script
// that reports, on a chat route ("/chat/<id>"), two frames of the thread:
//   "trace <us> thread-first <path>"  the first frame after a rendered reply (`.md`, the render
//                                     module's own class) appeared: the thread's first paint;
//   "trace <us> thread-last <path>"   the first frame after the text BENCH_THREAD_MARK (the last
//                                     reply's closing word) appeared: the whole thread drawn;
//   "trace <us> junk-start|junk-done <path>"  20 s after that, 320 MB of short-lived garbage made
//                                     in steps, so that JSC collects (JSC_logGC=1 then reports the
//                                     live heap); WebKitGTK has no call that collects on demand.
// Each two animation frames after the element appeared, as bench/frame_mark.c counts. Wall clock
// in microseconds on standard error. The page is otherwise untouched: the script watches, and makes
// garbage only after the figures of the page at rest were read.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

#include "page_mark.h"

// From the thread drawn to the garbage: the runner reads /proc before it.
#define JUNK_AFTER_MS 20000

static const char WATCH[] =
    "(() => {\n"
    "  const MARK = '%s';\n"
    "  const post = (what) => window.webkit.messageHandlers.benchThread.postMessage(what + ' ' + location.pathname);\n"
    "  const seen = new Set();\n"
    "  // Garbage made on purpose once the page rested: the collections it brings report the live heap.\n"
    "  const junk = () => {\n"
    "    post('junk-start');\n"
    "    let n = 0;\n"
    "    const step = () => {\n"
    "      let x;\n"
    "      for (let i = 0; i < 2000; i++) x = new Array(512).fill(n);\n"
    "      if (++n < 40) setTimeout(step, 25);\n"
    "      else post('junk-done');\n"
    "    };\n"
    "    step();\n"
    "  };\n"
    "  const done = (what) => {\n"
    "    seen.add(what);\n"
    "    requestAnimationFrame(() => requestAnimationFrame(() => post(what)));\n"
    "    if (what === 'thread-last') setTimeout(junk, %d);\n"
    "  };\n"
    "  const has = (records) => {\n"
    "    for (const r of records) for (const n of r.addedNodes) if ((n.textContent || '').includes(MARK)) return true;\n"
    "    return false;\n"
    "  };\n"
    "  const observer = new MutationObserver((records) => {\n"
    "    if (!location.pathname.startsWith('/chat/')) return;\n"
    "    if (!seen.has('thread-first') && document.querySelector('.md')) done('thread-first');\n"
    "    if (!seen.has('thread-last') && has(records)) done('thread-last');\n"
    "    if (seen.size === 2) observer.disconnect();\n"
    "  });\n"
    "  observer.observe(document, { childList: true, subtree: true });\n"
    "})();\n";

gboolean webkit_user_content_manager_register_script_message_handler_with_reply(WebKitUserContentManager* m,
                                                                                const char* name,
                                                                                const char* world) {
  // Only letters and digits go into the script.
  const char* word = getenv("BENCH_THREAD_MARK");
  if (!word || !*word || word[strspn(word, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789")] != '\0') {
    word = "benchthreadend";
  }
  char* source = g_strdup_printf(WATCH, word, JUNK_AFTER_MS);
  WebKitUserScript* script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
  g_free(source);
  webkit_user_content_manager_add_script(m, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler(m, "benchThread");
  g_signal_connect(m, "script-message-received::benchThread", G_CALLBACK(on_page_mark), NULL);
  return REAL(webkit_user_content_manager_register_script_message_handler_with_reply)(m, name, world);
}
