// The program as vemlo-desktop assembles it, plus one thing: once the chat window's composer is
// there, a thread plays the user of the chat page, through bench/stream-send.js. It prints
// "program ready", then answers each line of standard input:
//   "go TEXT"  types TEXT into the composer, sends it with Enter and waits for the reply's end:
//              "program reply {"ms", "chars", "state", "replies"}" (the script's answer)
// and ends at "end" or the end of its input.
//
//   bench-stream SEND_JS [program arguments]
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

#include "commands.hpp"
#include "config/config.hpp"
#include "gtk_testing.hpp"
#include "main.hpp"
#include "menubar/panel.hpp"
#include "platform/builder.hpp"
#include "support/json.hpp"
#include "window.hpp"

using namespace std::chrono_literals;

namespace {

// A reply can stream for a long while; the script gives up on its own before this.
constexpr auto kReplyLimit = 200s;

// As gtk_testing's evaluate, with room for a whole reply.
std::string evaluate(const platform::App& app, const std::string& expression) {
  auto answer = std::make_shared<std::promise<std::string>>();
  auto result = answer->get_future();
  app.post([&app, expression, answer] {
    platform::gtk::Entry* entry = platform::gtk::testing::gtk_of(app).entry(vemlo::window::LABEL);
    if (!entry) return answer->set_value("<no window>");
    std::string body = "return await (" + expression + ");";
    webkit_web_view_call_async_javascript_function(
        entry->view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* res, gpointer data) {
          std::unique_ptr<std::shared_ptr<std::promise<std::string>>> promise(
              static_cast<std::shared_ptr<std::promise<std::string>>*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), res, &error);
          if (!value) {
            (*promise)->set_value(std::string("<error> ") + (error ? error->message : ""));
            if (error) g_error_free(error);
            return;
          }
          char* text = jsc_value_to_string(value);
          (*promise)->set_value(text ? text : "");
          g_free(text);
          g_object_unref(value);
        },
        new std::shared_ptr<std::promise<std::string>>(answer));
  });
  if (result.wait_for(kReplyLimit) != std::future_status::ready) return "<timeout>";
  return result.get();
}

void drive(platform::App app, std::string script) {
  auto deadline = std::chrono::steady_clock::now() + 90s;
  while (evaluate(app, "document.querySelector('textarea[aria-label=\"Message\"]') ? 'yes' : 'no'") != "yes") {
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "the chat page never showed its composer\n");
      std::_Exit(3);
    }
    std::this_thread::sleep_for(100ms);
  }
  std::printf("program ready\n");
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.rfind("go ", 0) == 0) {
      // The prompt reaches the page as a JSON string: whatever it holds stays text.
      std::string prompt = support::json::Json(line.substr(3)).dump();
      std::string answer = evaluate(app, "(async () => {\n" + script + "\nreturn sendPrompt(" + prompt + ");\n})()");
      std::printf("program reply %s\n", answer.c_str());
    } else {
      break;
    }
    std::fflush(stdout);
  }
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench-stream SEND_JS [program arguments]\n");
    return 2;
  }
  std::ifstream file(argv[1]);
  std::stringstream text;
  text << file.rdbuf();
  std::string script = text.str();
  if (script.empty()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  // The program sees its own arguments after the script's path.
  argv[1] = argv[0];
  ++argv;
  --argc;

  platform::Builder builder(argc, argv, platform::Environment::process());
  builder.single_instance(vemlo::on_second_instance)
      .autostart(platform::AutostartMode::LaunchAgent, {"--background"})
      .panel_converter()
      .on_command(vemlo::dispatch_command)
      .on_window_event(vemlo::on_panel_blur)
      .setup([script](const platform::App& app) {
        auto status = vemlo::on_setup(app);
        std::thread(drive, app, script).detach();
        return status;
      });
  auto config = config::build();
  if (!config) {
    std::fprintf(stderr, "the configuration failed: %s\n", config.error().c_str());
    return 101;
  }
  auto app = builder.build(std::move(config.value()));
  if (!app) {
    std::fprintf(stderr, "failed to start: %s\n", app.error().c_str());
    return 1;
  }
  int status = app->run(vemlo::on_run_event);
  std::fflush(nullptr);
  std::_Exit(status);
}
