// Web views: the app's scheme, the page bridge and the navigation guard.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "gtk_shell.hpp"
#include "platform/private_folder.hpp"
#include "support/json.hpp"
#include "view_settings.hpp"

namespace platform::gtk {

namespace {

// The app's own folder; without a home folder, a private one under the temporary folder.
std::string app_folder(const Environment& environment, const std::string& identifier) {
  auto base = environment.data_home();
  if (!base) base = std::string(g_get_tmp_dir()) + "/" + g_get_user_name();
  return *base + "/" + identifier;
}

// The pages' storage lives only in private folders of ours: with a data folder someone else made,
// or could swap, it would be theirs to read or plant.
support::Status make_storage_folders(const std::string& folder, const std::string& data, const std::string& cache) {
  for (const std::string* path : {&folder, &data, &cache}) {
    if (auto made = private_folder(*path); !made) return made;
  }
  return {};
}

struct SchemeData {
  GtkShell* shell;
};

void serve_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<SchemeData*>(data)->shell;
  const AppConfig& config = shell->host().config();
  // Only our own host is served.
  if (!is_app_uri(webkit_uri_scheme_request_get_uri(request))) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "only %s is served", kOrigin);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* raw = webkit_uri_scheme_request_get_path(request);
  char* decoded = g_uri_unescape_string(raw ? raw : "/", nullptr);
  std::string path = decoded ? decoded : "";
  g_free(decoded);
  if (path.empty() || path[0] != '/') path = "/" + path;

  std::optional<Served> served;
  if (config.assets) served = platform::serve(*config.assets, path);
  if (!served) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s is not one of the app's pages", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  gsize size = served->body.size();
  GBytes* bytes = g_bytes_new(served->body.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(size));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, served->mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", served->mime.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (served->html) {
    // Our pages are never shown inside a frame, ours or anyone's.
    soup_message_headers_append(headers, "X-Frame-Options", "DENY");
    soup_message_headers_append(headers, "Content-Security-Policy", page_policy(config, served->path).c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

struct Bridge {
  GtkShell* shell;
  std::string label;
  WebKitWebView* view = nullptr;
  std::deque<gint64> reloads;  // when the page was last loaded again after its web process ended
};

gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  // Pages stay on the app's own pages; nothing opens a second view.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  // The rest goes to the window's link checkpoint. Subframes cannot load outside pages (the policy
  // allows no outside frame source), so a refused navigation here is the main frame's or a new view's.
  auto* bridge = static_cast<Bridge*>(data);
  if (uri) bridge->shell->host().outside_link(bridge->label, uri);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The bridge's trace is for G_MESSAGES_DEBUG; without it a call pays for no names.
bool tracing() { return !g_log_writer_default_would_drop(G_LOG_LEVEL_DEBUG, G_LOG_DOMAIN); }

std::string call_name(const std::string& message) {
  auto parsed = support::json::parse(message);
  if (parsed && parsed->is_object() && parsed->contains("name") && (*parsed)["name"].is_string()) {
    return (*parsed)["name"].get<std::string>();
  }
  return "";
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* bridge = static_cast<Bridge*>(data);
  GtkShell* shell = bridge->shell;
  const bool text = jsc_value_is_string(value);
  std::string message;
  if (text) {
    char* chars = jsc_value_to_string(value);
    if (chars) message = chars;
    g_free(chars);
  }
  // Only names are traced: arguments and answers may carry what should not land in a log.
  std::optional<std::string> name;
  if (tracing()) name = call_name(message);
  std::string trace = name ? bridge->label + " page call " + *name : std::string();

  // The answer may come from a task thread; it goes back to the page on the main thread.
  webkit_script_message_reply_ref(reply);
  JSCContext* context = jsc_value_get_context(value);
  g_object_ref(context);
  Reply answer([shell, reply, context, trace = std::move(trace)](bool ok, std::string payload) {
    auto finish = [reply, context, ok, payload = std::move(payload), trace] {
      if (!trace.empty()) g_debug("%s %s", trace.c_str(), ok ? "answered" : "rejected");
      if (ok) {
        JSCValue* answer = jsc_value_new_string(context, payload.c_str());
        webkit_script_message_reply_return_value(reply, answer);
        g_object_unref(answer);
      } else {
        webkit_script_message_reply_return_error_message(reply, payload.c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    };
    if (shell->is_main_thread()) finish();
    else shell->post(std::move(finish));
  });

  // Only the app's own pages are answered (and core answers only the frame holding the token).
  if (!text || !is_app_uri(webkit_web_view_get_uri(bridge->view))) {
    answer.reject("calls are answered only for the app's own pages");
    return TRUE;
  }
  if (name) g_debug("%s page calls %s", bridge->label.c_str(), name->c_str());
  shell->host().page_message(bridge->label, message, answer);
  return TRUE;
}

// Until its first load ends, a view shows its background colour and WebKit does not draw it. When
// it draws without a frame from the web process (drawing in software), it waits for one, up to half
// a second, with the main thread held; but that frame needs the page's files, which the main thread
// serves. A window shown while its page loads (the chat window, every time it opens) sat out the
// whole wait before its page could go on loading. The mark lives on the view: a script's answer may
// come after the window (and its bridge) is gone, never before the view.
constexpr const char* kDrawable = "vemlo-drawable";

gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer) {
  if (g_object_get_data(G_OBJECT(widget), kDrawable)) return FALSE;
  GdkRGBA background;
  webkit_web_view_get_background_color(WEBKIT_WEB_VIEW(widget), &background);
  gdk_cairo_set_source_rgba(cr, &background);
  cairo_paint(cr);
  return TRUE;
}

void let_draw(WebKitWebView* view) {
  if (g_object_get_data(G_OBJECT(view), kDrawable)) return;
  g_object_set_data(G_OBJECT(view), kDrawable, GINT_TO_POINTER(1));
  gtk_widget_queue_draw(GTK_WIDGET(view));
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* bridge = static_cast<Bridge*>(data);
  if (event == WEBKIT_LOAD_STARTED) bridge->shell->host().page_gone(bridge->label);
  // A load that failed ends here too. WebKit draws once the web process has run what it had queued:
  // its wait for a frame is short then.
  if (event == WEBKIT_LOAD_FINISHED && !g_object_get_data(G_OBJECT(view), kDrawable)) {
    webkit_web_view_evaluate_javascript(
        view, "0", -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
          auto* view = WEBKIT_WEB_VIEW(source);
          if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(view, result, nullptr)) g_object_unref(value);
          let_draw(view);
        },
        nullptr);
  }
}

// A web process that ends under its pages (a crash, WebKit's memory limit) leaves them blank. Each
// page is loaded again, at most three times a minute, so a page that keeps ending its process
// cannot keep us busy.
constexpr std::size_t kReloadsPerMinute = 3;

void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* bridge = static_cast<Bridge*>(data);
  bridge->shell->host().page_gone(bridge->label);
  // With its web process gone WebKit waits for nothing: it draws the view, even one that stays closed.
  let_draw(view);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory"
                                                                         : "was ended";
  const gint64 now = g_get_monotonic_time();
  while (!bridge->reloads.empty() && now - bridge->reloads.front() >= 60 * G_USEC_PER_SEC) bridge->reloads.pop_front();
  if (bridge->reloads.size() >= kReloadsPerMinute) {
    std::fprintf(stderr, "[webview] the %s page's web process %s again; the page stays closed\n", bridge->label.c_str(),
                 why);
    return;
  }
  bridge->reloads.push_back(now);
  std::fprintf(stderr, "[webview] the %s page's web process %s; loading the page again\n", bridge->label.c_str(), why);
  webkit_web_view_reload(view);
}

}  // namespace

bool is_app_uri(const char* uri) { return uri && std::string_view(uri).rfind(kOrigin, 0) == 0; }

WebKitWebContext* make_context(GtkShell& shell) {
  const AppConfig& config = shell.host().config();
  std::string folder = app_folder(shell.host().environment(), config.identifier);
  std::string data = folder + "/webview";
  std::string cache = folder + "/webview-cache";
  WebKitWebContext* context = nullptr;
  if (auto made = make_storage_folders(folder, data, cache); made) {
    context = make_web_context(data.c_str(), cache.c_str());
  } else {
    std::fprintf(stderr, "[webview] %s; the pages keep their storage in memory only\n", made.error().c_str());
    context = make_web_context(nullptr, nullptr);
  }
  serve_scheme(context, kScheme, serve_request, new SchemeData{&shell},
               [](gpointer data) { delete static_cast<SchemeData*>(data); });
  return context;
}

WebKitWebView* make_view(GtkShell& shell, const Entry& entry) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string script = shell.host().bridge_script(entry.label, entry.config.init_script).script;
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "vemlo", nullptr);

  // Views after the first share its web process.
  WebKitWebView* related = nullptr;
  for (const auto& label : shell.window_labels()) {
    if (Entry* other = shell.entry(label); other && other->view) {
      related = other->view;
      break;
    }
  }
  WebKitSettings* settings = make_view_settings(views_drawing().drawing);
  GObject* object = related ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings",
                                                    settings, "user-content-manager", content, nullptr))
                            : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.context(), "settings",
                                                    settings, "user-content-manager", content, nullptr));
  g_object_unref(settings);
  WebKitWebView* view = WEBKIT_WEB_VIEW(object);
  g_object_unref(content);

  auto* bridge = new Bridge{&shell, entry.label, view};
  g_signal_connect_data(content, "script-message-with-reply-received::vemlo", G_CALLBACK(on_message), bridge,
                        [](gpointer data, GClosure*) { delete static_cast<Bridge*>(data); }, GConnectFlags(0));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), bridge);
  g_signal_connect(view, "draw", G_CALLBACK(on_draw), nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_policy), bridge);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_terminated), bridge);
  return view;
}

}  // namespace platform::gtk
