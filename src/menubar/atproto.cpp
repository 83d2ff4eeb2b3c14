#include "menubar/atproto.hpp"

#include "support/json.hpp"

namespace vemlo::menubar::atproto {

bool Session::operator==(const Session& other) const {
  bool same_avatar = (!avatar && !other.avatar) || (avatar && other.avatar && *avatar == *other.avatar);
  return handle == other.handle && did == other.did && display_name == other.display_name && same_avatar &&
         pds == other.pds;
}

std::string to_json(const State& state) {
  using support::json::Ordered;
  auto optional = [](const std::optional<std::string>& text) { return text ? Ordered(*text) : Ordered(nullptr); };
  if (auto* pending = std::get_if<Pending>(&state)) {
    return support::json::write(Ordered{{"state", "pending"}, {"handle", pending->handle}});
  }
  if (auto* session = std::get_if<Session>(&state)) {
    return support::json::write(Ordered{{"state", "session"},
                                        {"handle", session->handle},
                                        {"did", session->did},
                                        {"displayName", optional(session->display_name)},
                                        {"avatar", session->avatar ? Ordered(*session->avatar) : Ordered(nullptr)},
                                        {"pds", optional(session->pds)}});
  }
  return support::json::write(Ordered{{"state", std::holds_alternative<None>(state) ? "none" : "unknown"}});
}

State atproto_state(const platform::App& app) { return app.state<Atproto>()->current(); }

void set(const platform::App& app, const State& state) {
  app.state<Atproto>()->set(app, state, "atproto://state", to_json);
}

}  // namespace vemlo::menubar::atproto
