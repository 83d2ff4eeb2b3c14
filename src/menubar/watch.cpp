#include "menubar/watch.hpp"

#include <cstdio>
#include <exception>
#include <string>

#include "menubar/about.hpp"
#include "menubar/account.hpp"
#include "menubar/atproto.hpp"
#include "menubar/inference.hpp"
#include "menubar/link.hpp"
#include "menubar/remote.hpp"
#include "menubar/sessions.hpp"
#include "menubar/wake.hpp"
#include "support/json.hpp"
#include "support/text.hpp"

namespace vemlo::menubar::daemon {

namespace {

constexpr const char* kClientBroken = "a client with only a timeout set always builds";
// The version is a short line; a bigger answer is no version, and costs the tick little.
constexpr std::size_t kVersionCap = 4096;

std::optional<support::http::Client> client_with(std::chrono::milliseconds limit) {
  auto client = support::http::Client::build({.timeout = limit});
  if (!client) {
    std::fprintf(stderr, "%s\n", kClientBroken);
    return std::nullopt;
  }
  return std::move(*client);
}

void refresh_on_up(const platform::App& app) {
  app.spawn([app] { sessions::refresh(app); });
}

// One step of a tick. A failure (a refresh that could not start, anything thrown) is reported
// and the tick goes on; only a holder left broken ends the loop, as it ends any task.
template <class Step>
void step(Step&& run) {
  auto report = [](std::string what) {
    for (char& c : what) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    std::fprintf(stderr, "[daemon] a step of the watch loop failed: %s\n", what.c_str());
  };
  try {
    run();
  } catch (const Broken&) {
    throw;
  } catch (const std::exception& e) {
    report(e.what());
  } catch (...) {
    report("an unknown failure");
  }
}

}  // namespace

std::string to_json(const Health& health) {
  using support::json::Ordered;
  Ordered out;
  if (auto* down = std::get_if<Down>(&health)) {
    out = Ordered{{"state", "down"}, {"reason", down->reason}};
  } else if (auto* up = std::get_if<Up>(&health)) {
    out = Ordered{{"state", "up"}, {"version", up->version}};
  } else {
    out = Ordered{{"state", "starting"}};
  }
  return support::json::write(out);
}

void init(const platform::App& app) {
  app.manage(std::make_shared<Daemon>());
  app.spawn([app] { watch(app); });
}

void watch(const platform::App& app) {
  watch_while(app, [] { return true; });
}

void watch_while(const platform::App& app, const std::function<bool()>& going) {
  // Built once: their connections serve every tick.
  auto probe = client_with(link(app).probe_limit);
  auto polling = client_with(link(app).poll_limit);
  if (!probe || !polling) return;
  while (going()) {
    auto pause = tick(app, *probe, *polling);
    link(app).clock->sleep_for(pause);
  }
}

std::optional<std::string> ping(const platform::App& app, support::http::Client& probe) {
  auto answer = probe.send({.url = url(app, "/"), .max_body = kVersionCap});
  if (!answer || !answer->success() || !answer->body) return std::nullopt;
  std::string text = support::text::lossy_utf8(*answer->body);
  return std::string(support::text::trim(text));
}

std::chrono::milliseconds tick(const platform::App& app, support::http::Client& probe,
                               support::http::Client& polling) {
  step([] { lid::WAKE.send(); });
  std::optional<std::string> version;
  step([&] { version = ping(app, probe); });
  if (version) {
    step([&] { set(app, Up{*version}); });
    step([&] { inference::poll(app, polling); });
    step([&] { account::poll(app, polling); });
    step([&] { atproto::poll(app, polling); });
    step([&] {
      if (!app.state<remote::Remote>()->busy.load()) remote::poll(app, polling);
    });
  } else {
    step([&] { set(app, Down{"not running"}); });
    step([&] { inference::unknown(app); });
    step([&] { account::set(app, account::Unknown{}); });
    step([&] { atproto::missed(app); });
    step([&] { sessions::set(app, sessions::Unknown{}); });
    step([&] { remote::set(app, remote::Unknown{}); });
  }
  bool settling = false;
  step([&] { settling = inference::is_settling(app); });
  return settling ? link(app).settling_pause : link(app).pause;
}

Health current(const platform::App& app) { return app.state<Daemon>()->current(); }

void set(const platform::App& app, const Health& health) {
  auto holder = app.state<Daemon>();
  const auto* up = std::get_if<Up>(&health);
  // The About item is rebuilt before the event goes out, the sessions refreshed after it.
  bool changed = holder->set(app, health, "daemon://health", to_json, [&] {
    if (up) about::show(app, up->version);
  });
  if (changed && up) refresh_on_up(app);
}

void quit(const platform::App& app) {
  app.spawn([app] {
    // Whatever the answer, or none, and even without a client to ask with.
    if (auto client = client_with(link(app).quit_limit)) (void)client->post_json(url(app, "/shutdown"));
    app.exit(0);
  });
}

}  // namespace vemlo::menubar::daemon
