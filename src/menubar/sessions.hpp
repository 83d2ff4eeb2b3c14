// The mirror of the daemon's recent chat sessions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "menubar/holder.hpp"
#include "platform/app.hpp"

namespace vemlo::menubar::sessions {

struct Session {
  std::string id;
  std::string name;
  std::uint64_t created_at = 0;  // ms since the Unix epoch, as the daemon gives it
  bool operator==(const Session&) const = default;
};

struct Unknown {
  bool operator==(const Unknown&) const = default;
};
struct Ready {
  std::vector<Session> sessions;
  bool operator==(const Ready&) const = default;
};
using State = std::variant<Unknown, Ready>;

std::string to_json(const State& state);

class Sessions : public Holder<State> {
 public:
  Sessions() : Holder<State>(Unknown{}) {}
};

State current(const platform::App& app);
void set(const platform::App& app, const State& state);
State parse(std::string_view body);
// Reads the list once with a client of its own (3 s); nothing waits for it.
void refresh(const platform::App& app);

}  // namespace vemlo::menubar::sessions
