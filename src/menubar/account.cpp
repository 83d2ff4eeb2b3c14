/*
 * Turns the daemon's status answer into a state and stores it in a holder shared through the app,
 * along with the event name and JSON writer to use. Unknown stands for an answer that couldn't be
 * had or read, None for one that was read but names no account. Once Local is stored, poll stops
 * asking, so something else has to call set before polling resumes.
 */
#include "menubar/account.hpp"

#include "menubar/link.hpp"
#include "support/json.hpp"
#include "support/text.hpp"

namespace vemlo::menubar::account {

std::string to_json(const State& state) {
  using support::json::Ordered;
  if (auto* local = std::get_if<Local>(&state)) {
    return support::json::write(Ordered{{"state", "local"}, {"did", local->did}, {"nickname", local->nickname}});
  }
  return support::json::write(Ordered{{"state", std::holds_alternative<None>(state) ? "none" : "unknown"}});
}

State current(const platform::App& app) { return app.state<Account>()->current(); }

void set(const platform::App& app, const State& state) {
  app.state<Account>()->set(app, state, "account://state", to_json);
}

}  // namespace vemlo::menubar::account

namespace vemlo::menubar::account {

State parse(std::string_view body) {
  auto document = support::json::parse(body);
  if (!document) return Unknown{};
  // Text that isn't JSON says nothing about the account, but valid JSON of another shape, such as
  // [] or {}, counts as no account.
  if (!document->is_object()) return None{};
  auto data = document->find("data");
  if (data == document->end()) return None{};
  if (data->is_object()) {
    auto id = data->find("id");
    auto nickname = data->find("nickname");
    // Only the id must be non-empty: with id "x" an empty nickname still gives Local, while an
    // empty id ends in None.
    if (id != data->end() && id->is_string() && !id->get<std::string>().empty() && nickname != data->end() &&
        nickname->is_string()) {
      return Local{id->get<std::string>(), nickname->get<std::string>()};
    }
  }
  return None{};
}

void poll(const platform::App& app, support::http::Client& client) {
  // A local account is not read again while the daemon stays up.
  if (std::holds_alternative<Local>(current(app))) return;
  auto answer = client.get(daemon::url(app, "/v1/kestrun/account/status"));
  if (!answer) return set(app, Unknown{});
  // 404 is the answer whatever its body; any other answer needs its body whole.
  if (answer->status == 404) return set(app, None{});
  if (!answer->success() || !answer->body) return set(app, Unknown{});
  set(app, parse(support::text::lossy_utf8(*answer->body)));
}

}  // namespace vemlo::menubar::account
