// The preloaded helpers that watch a page: the page posts "<step> <detail>", written as a trace mark.
#pragma once
#include <string.h>
#include <webkit2/webkit2.h>

#include "trace_mark.h"

static void on_page_mark(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer data) {
  (void)manager;
  (void)data;
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  char* space = text ? strchr(text, ' ') : NULL;
  if (space) {
    *space = '\0';
    mark(text, space + 1);
  }
  g_free(text);
}
