// The mirror of the AT Protocol identity the daemon holds for the user, dressed with the
// account's public profile (display name, avatar, personal data server) read from the network.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "menubar/holder.hpp"
#include "menubar/profile.hpp"
#include "platform/app.hpp"
#include "support/clock.hpp"
#include "support/http.hpp"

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

// How many profile reads may run at once, each on its own connection.
inline constexpr std::size_t READS_AT_ONCE = 4;

struct Profiles {
  std::optional<std::pair<std::string, Profile>> last;
  std::set<std::string> fetching;  // the DIDs whose read is under way: one read per DID
  std::optional<std::pair<std::string, support::Instant>> failed;
};

class Atproto : public Holder<State> {
 public:
  Atproto() : Holder<State>(Unknown{}) {}
  std::mutex profiles_mu;
  Profiles profiles;                       // guarded by profiles_mu
  std::atomic<std::uint32_t> failures{0};  // status reads without a usable outcome in a row
  std::atomic<bool> signing_in{false};
};

State current(const platform::App& app);
void set(const platform::App& app, const State& state);

// One status poll with the given client.
void poll(const platform::App& app, support::http::Client& client);
// A tick without a readable status (the daemon down, or a poll without a usable answer): the
// third in a row makes the identity unknown. Nothing is counted while a sign-in waits.
void missed(const platform::App& app);
State parse(std::string_view body);
// Fills a session from the profile cache, or starts a profile read (none while that DID is
// read already, while it failed less than 120 s ago, or while READS_AT_ONCE reads run).
State dress(const platform::App& app, State state);
// Reads one DID's profile on a task of its own, then caches and applies it. The DID leaves
// `fetching` however the read ends, even when its task cannot start.
void spawn_read(const platform::App& app, std::string did);
void dress_in(const platform::App& app, const std::string& did, const Profile& profile);

}  // namespace vemlo::menubar::atproto
