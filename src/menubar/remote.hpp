// The mirror of the daemon's remote sharing.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <variant>

#include "menubar/holder.hpp"
#include "platform/app.hpp"
#include "support/http.hpp"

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
void set(const platform::App& app, const State& state);
State parse(std::string_view body);
// The sharing step of a tick with the daemon up (skipped while `busy`).
void poll(const platform::App& app, support::http::Client& client);
// One share (on) or unshare request.
support::Status request(const platform::App& app, bool on);
// The body of `remote_set`.
support::Status remote_set(const platform::App& app, bool on);

}  // namespace vemlo::menubar::remote
