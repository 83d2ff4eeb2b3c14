// The mirror of the AT Protocol identity the daemon holds for the user.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "menubar/holder.hpp"
#include "platform/app.hpp"
#include "support/clock.hpp"

namespace vemlo::menubar::atproto {

struct Unknown {
  bool operator==(const Unknown&) const = default;
};
struct None {
  bool operator==(const None&) const = default;
};
struct Pending {
  std::string handle;
  bool operator==(const Pending&) const = default;
};
struct Session {
  std::string handle;
  std::string did;
  std::optional<std::string> display_name;
  std::shared_ptr<const std::string> avatar;  // a data URL, shared with the profile cache
  std::optional<std::string> pds;
  bool operator==(const Session& other) const;
};
using State = std::variant<Unknown, None, Pending, Session>;

std::string to_json(const State& state);

struct Profile {
  std::optional<std::string> display_name;
  std::shared_ptr<const std::string> avatar;
  std::optional<std::string> pds;
};

struct Profiles {
  std::optional<std::pair<std::string, Profile>> last;
  std::optional<std::string> fetching;
  std::optional<std::pair<std::string, support::Instant>> failed;
};

class Atproto : public Holder<State> {
 public:
  Atproto() : Holder<State>(Unknown{}) {}
  std::mutex profiles_mu;
  Profiles profiles;                   // guarded by profiles_mu
  std::atomic<std::uint32_t> failures{0};  // status reads without a usable outcome in a row
  std::atomic<bool> signing_in{false};
};

State atproto_state(const platform::App& app);
void set(const platform::App& app, const State& state);

}  // namespace vemlo::menubar::atproto
