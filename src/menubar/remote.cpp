#include "menubar/remote.hpp"

#include "menubar/link.hpp"
#include "support/json.hpp"
#include "support/text.hpp"

namespace vemlo::menubar::remote {

std::string to_json(const State& state) {
  using support::json::Ordered;
  if (auto* sharing = std::get_if<Sharing>(&state)) {
    return support::json::write(Ordered{{"state", "sharing"}, {"ticket", sharing->ticket}});
  }
  return support::json::write(Ordered{{"state", std::holds_alternative<Off>(state) ? "off" : "unknown"}});
}

State current(const platform::App& app) { return app.state<Remote>()->current(); }

void set(const platform::App& app, const State& state) {
  app.state<Remote>()->set(app, state, "remote://state", to_json);
}

}  // namespace vemlo::menubar::remote

namespace vemlo::menubar::remote {

State parse(std::string_view body) {
  auto document = support::json::parse(body);
  if (!document || !document->is_object()) return Unknown{};
  auto running = document->find("running");
  if (running == document->end() || !running->is_boolean()) return Unknown{};
  if (!running->get<bool>()) return Off{};
  auto ticket = document->find("ticket");
  if (ticket == document->end() || !ticket->is_string() || ticket->get<std::string>().empty()) return Unknown{};
  return Sharing{ticket->get<std::string>()};
}

void poll(const platform::App& app, support::http::Client& client) {
  auto answer = client.get(daemon::url(app, "/remote-status"));
  if (!answer || !answer->success() || !answer->body) return set(app, Unknown{});
  set(app, parse(support::text::lossy_utf8(*answer->body)));
}

support::Status request(const platform::App& app, bool on) {
  std::string path = on ? "/remote-share" : "/remote-unshare";
  auto client = support::http::Client::build({.timeout = std::nullopt});
  if (!client) return support::error(client.error());
  auto answer = client->post_json(daemon::url(app, path), std::nullopt,
                                  on ? link(app).share_limit : link(app).unshare_limit);
  // The status decides, whatever became of the body; only a share's ticket needs the body.
  if (!answer) return support::error(answer.error());
  if (answer->status == 409) return {};  // nothing to do; the next poll reads the daemon's state
  if (!answer->success()) return support::error(path + " answered " + support::http::status_text(answer->status));
  if (!on) {
    set(app, Off{});
    return {};
  }
  if (!answer->body) return support::error(answer->body.error());
  std::string body = support::text::lossy_utf8(*answer->body);
  std::string ticket(support::text::trim(body));
  if (ticket.empty()) return support::error("the daemon shared without returning a ticket");
  set(app, Sharing{ticket});
  return {};
}

support::Status remote_set(const platform::App& app, bool on) {
  if (!on && !std::holds_alternative<Sharing>(current(app))) return {};
  auto remote = app.state<Remote>();
  InFlight busy(remote->busy);
  if (!busy.held()) return support::error("a share or unshare is already in flight");
  return request(app, on);
}

}  // namespace vemlo::menubar::remote
