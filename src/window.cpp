#include "window.hpp"

#include <cstdio>
#include <mutex>

#include "menubar/link.hpp"
#include "support/json.hpp"

namespace vemlo::window {

namespace {

// Set once at start-up, read from any thread afterwards.
std::mutex statics_mu;
std::optional<double> TEXT_SCALE;
std::optional<std::string> PROBLEM;

void set_policy(const platform::App& app, platform::ActivationPolicy policy) {
  if (auto set = app.set_activation_policy(policy); !set) {
    std::fprintf(stderr, "[window] couldn't change the Dock icon: %s\n", set.error().c_str());
  }
}

platform::WindowConfig chat_config(const platform::App& app, const std::optional<std::string>& route) {
  double scale = text_scale();
  platform::WindowConfig config;
  config.label = LABEL;
  config.url = page(route);
  config.title = "Vemlo";
  config.width = 1100 * scale;
  config.height = 760 * scale;
  config.min_width = 800 * scale;
  config.min_height = 480 * scale;
  config.background = "#111111";
  config.dark = true;
  config.page_titlebar = platform::WindowConfig::PageTitlebar{TITLEBAR_LIGHTS, TITLEBAR_HEIGHT};
  config.init_script = desktop_script(problem());
  // The window holds its handlers for its whole life: they must not keep the app alive.
  auto weak = app.weak();
  config.on_outside = [weak](const std::string& url) {
    if (auto live = weak.lock()) on_outside_link(*live, url);
  };
  config.on_event = [weak](const platform::WindowEvent& event) {
    if (auto live = weak.lock()) on_chat_event(*live, event);
  };
  return config;
}

// Main thread.
void open(const platform::App& app, const std::optional<std::string>& route) {
  set_policy(app, platform::ActivationPolicy::Regular);
  if (auto window = app.window(LABEL)) {
    (void)window->unminimize();
    (void)window->show();
    (void)window->set_focus();
    // A new window opens at its route; an open one is told where to go rather than reloaded.
    if (route) (void)window->eval(open_script(*route));
    return;
  }
  if (auto made = app.create_window(chat_config(app, route)); !made) {
    std::fprintf(stderr, "[window] couldn't open the window: %s\n", made.error().c_str());
  }
}

}  // namespace

double text_scale() {
  std::lock_guard lock(statics_mu);
  return TEXT_SCALE.value_or(1.0);
}

std::optional<std::string> problem() {
  std::lock_guard lock(statics_mu);
  return PROBLEM;
}

void init(std::optional<std::string> text) {
  std::lock_guard lock(statics_mu);
  if (!TEXT_SCALE) TEXT_SCALE = 1.0;
  if (text && !PROBLEM) PROBLEM = std::move(text);
}

void show(const platform::App& app, std::optional<std::string> route) {
  // One thread builds the window: two launches handing over at once must not race to create it.
  if (app.is_main_thread()) {
    open(app, route);
  } else {
    (void)app.post([app, route = std::move(route)] { open(app, route); });
  }
}

std::string page(const std::optional<std::string>& route) {
  if (!route) return "index.html";
  auto start = route->find_first_not_of('/');
  return start == std::string::npos ? std::string() : route->substr(start);
}

std::string desktop_script(const std::optional<std::string>& problem) {
  // Written by the script-safe JSON string writer: no text can end the string or the script.
  std::string json = "{\"daemon\":" +
                     support::json::script_string("http://127.0.0.1:" + std::to_string(menubar::daemon::DAEMON_PORT));
  if (problem) json += ",\"problem\":" + support::json::script_string(*problem);
  json += ",\"titlebar\":{\"left\":[],\"lights\":" + std::to_string(TITLEBAR_LIGHTS) + ",\"right\":[]}}";
  return "window.__VEMLO_DESKTOP__ = " + json + ";";
}

std::string open_script(const std::string& route) {
  return "window.dispatchEvent(new CustomEvent('vemlo:open', { detail: " + support::json::script_string(route) +
         " }))";
}

void on_outside_link(const platform::App& app, const std::string& url) {
  // Only web and mail links leave the app, as the opener's one argument; "about:" pages and every
  // other scheme (file:, javascript:, data:, our own) are not handed to anything.
  if (!platform::is_outside_link(url)) return;
  if (auto opened = app.desktop().open_url(url); !opened) {
    std::fprintf(stderr, "[window] couldn't open %s with xdg-open: %s\n", url.c_str(), opened.error().c_str());
  }
}

void on_chat_event(const platform::App& app, const platform::WindowEvent& event) {
  if (std::holds_alternative<platform::Destroyed>(event)) set_policy(app, platform::ActivationPolicy::Accessory);
}

}  // namespace vemlo::window
