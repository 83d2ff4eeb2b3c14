#include "menubar/sessions.hpp"

#include <unordered_set>

#include "menubar/link.hpp"
#include "support/http.hpp"
#include "support/json.hpp"
#include "support/text.hpp"

namespace vemlo::menubar::sessions {

std::string to_json(const State& state) {
  using support::json::Ordered;
  auto* ready = std::get_if<Ready>(&state);
  if (!ready) return support::json::write(Ordered{{"state", "unknown"}});
  Ordered list = Ordered::array();
  for (const auto& s : ready->sessions) {
    list.push_back(Ordered{{"id", s.id}, {"name", s.name}, {"createdAt", s.created_at}});
  }
  return support::json::write(Ordered{{"state", "ready"}, {"sessions", std::move(list)}});
}

State current(const platform::App& app) { return app.state<Sessions>()->current(); }

void set(const platform::App& app, const State& state) {
  app.state<Sessions>()->set(app, state, "sessions://state", to_json);
}

}  // namespace vemlo::menubar::sessions

namespace vemlo::menubar::sessions {

State parse(std::string_view body) {
  auto document = support::json::parse(body);
  if (!document || !document->is_object()) return Unknown{};
  auto data = document->find("data");
  if (data == document->end() || !data->is_array()) return Unknown{};
  Ready ready;
  // The pages key their rows by id: a repeated id keeps its first entry only.
  std::unordered_set<std::string> seen;
  for (const auto& element : *data) {
    if (!element.is_object()) continue;
    auto id = element.find("id");
    auto name = element.find("name");
    auto created = element.find("created_at");
    if (id == element.end() || !id->is_string() || name == element.end() || !name->is_string() ||
        created == element.end()) {
      continue;
    }
    auto created_at = support::json::as_u64(*created);
    if (!created_at) continue;
    auto text = id->get<std::string>();
    if (!seen.insert(text).second) continue;
    ready.sessions.push_back({std::move(text), name->get<std::string>(), *created_at});
  }
  return ready;
}

void refresh(const platform::App& app) {
  auto client = support::http::Client::build({.timeout = link(app).sessions_limit});
  if (!client) return;
  auto answer = client->get(daemon::url(app, "/v1/kestrun/session/list"));
  if (!answer || !answer->success() || !answer->body) {
    set(app, Unknown{});
    return;
  }
  set(app, parse(support::text::lossy_utf8(*answer->body)));
}

}  // namespace vemlo::menubar::sessions
