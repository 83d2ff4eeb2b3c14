// The mirror of the daemon's local account.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "menubar/holder.hpp"
#include "platform/app.hpp"
#include "support/http.hpp"

namespace vemlo::menubar::account {

struct Unknown {
  bool operator==(const Unknown&) const = default;
};
struct None {
  bool operator==(const None&) const = default;
};
struct Local {
  std::string did;
  std::string nickname;
  bool operator==(const Local&) const = default;
};
using State = std::variant<Unknown, None, Local>;

std::string to_json(const State& state);

class Account : public Holder<State> {
 public:
  Account() : Holder<State>(Unknown{}) {}
};

State current(const platform::App& app);
void set(const platform::App& app, const State& state);
State parse(std::string_view body);
// The account step of a tick with the daemon up (the watch loop skips it for a local account).
void poll(const platform::App& app, support::http::Client& client);

}  // namespace vemlo::menubar::account
