// The mirror of the daemon's remote sharing.
#pragma once

#include <atomic>
#include <string>
#include <variant>

#include "menubar/holder.hpp"
#include "platform/app.hpp"

namespace vemlo::menubar::remote {

struct Unknown {
  bool operator==(const Unknown&) const = default;
};
struct Off {
  bool operator==(const Off&) const = default;
};
struct Sharing {
  std::string ticket;
  bool operator==(const Sharing&) const = default;
};
using State = std::variant<Unknown, Off, Sharing>;

std::string to_json(const State& state);

class Remote : public Holder<State> {
 public:
  Remote() : Holder<State>(Unknown{}) {}
  std::atomic<bool> busy{false};  // a share or unshare request is in flight
};

State current(const platform::App& app);
State remote_state(const platform::App& app);
void set(const platform::App& app, const State& state);

}  // namespace vemlo::menubar::remote
