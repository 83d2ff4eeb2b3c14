// The mirror of the daemon's local account.
#pragma once

#include <string>
#include <variant>

#include "menubar/holder.hpp"
#include "platform/app.hpp"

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

}  // namespace vemlo::menubar::account
