// What the display suites share: the gtk shell behind an app, and a page's value read back.
#pragma once

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>

#include "app_core.hpp"
#include "gtk_shell.hpp"

namespace platform::gtk::testing {

// What a helper command (xprop, xdotool, import) prints.
inline std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

inline GtkShell& gtk_of(const App& app) { return static_cast<GtkShell&>(AppAccess::core(app).shell()); }

// Evaluates an expression in a page (awaiting it when it is a promise) and answers its value as text;
// "<timeout>" when it has not answered within `limit`.
inline std::string evaluate(const App& app, const std::string& label, const std::string& expression,
                            std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto answer = std::make_shared<std::promise<std::string>>();
  auto result = answer->get_future();
  app.post([&app, label, expression, answer] {
    Entry* entry = gtk_of(app).entry(label);
    if (!entry) return answer->set_value("<no window>");
    std::string body = "return await (" + expression + ");";
    webkit_web_view_call_async_javascript_function(
        entry->view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* res, gpointer data) {
          auto* promise = static_cast<std::shared_ptr<std::promise<std::string>>*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), res, &error);
          if (!value) {
            (*promise)->set_value(std::string("<error> ") + (error ? error->message : ""));
            if (error) g_error_free(error);
          } else {
            char* text = jsc_value_to_string(value);
            (*promise)->set_value(text ? text : "");
            g_free(text);
            g_object_unref(value);
          }
          delete promise;
        },
        new std::shared_ptr<std::promise<std::string>>(answer));
  });
  if (result.wait_for(limit) != std::future_status::ready) return "<timeout>";
  return result.get();
}

}  // namespace platform::gtk::testing
