// The mirror of the AT Protocol identity the daemon holds for the user, dressed with the
// account's public profile (display name, avatar, personal data server) read from the network.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "menubar/holder.hpp"
#include "platform/app.hpp"
#include "support/clock.hpp"
#include "support/http.hpp"
#include "support/json.hpp"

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
  Profiles profiles;                       // guarded by profiles_mu
  std::atomic<std::uint32_t> failures{0};  // status reads without a usable outcome in a row
  std::atomic<bool> signing_in{false};
};

State atproto_state(const platform::App& app);
void set(const platform::App& app, const State& state);

// One status poll with the given client.
void poll(const platform::App& app, support::http::Client& client);
State parse(std::string_view body);
// Fills a session from the profile cache, or starts a profile read.
State dress(const platform::App& app, State state);
void spawn_read(const platform::App& app, std::string did);
std::optional<Profile> read_profile(const platform::App& app, const std::string& did);
// The DID's personal data server, from its DID document.
std::optional<std::string> resolve_pds(const platform::App& app, support::http::Client& client,
                                       const std::string& did);
// The avatar blob `cid` of the DID on its server, as a data URL of the picture type `mime`.
std::shared_ptr<const std::string> blob_uri(support::http::Client& client, const std::string& pds,
                                            const std::string& did, const std::string& cid, const std::string& mime);
void dress_in(const platform::App& app, const std::string& did, const Profile& profile);

std::optional<std::string> did_doc_url(const platform::App& app, std::string_view did);
std::optional<std::string> pds_from_doc(std::string_view document);
struct ProfileRecord {
  std::optional<std::string> display_name;
  std::optional<std::pair<std::string, std::string>> avatar;  // content identifier, picture type
};
ProfileRecord parse_profile(std::string_view record);

// The sign-in: the body of `atproto_login`.
support::Status atproto_login(const platform::App& app, const std::string& handle);
// The POST and the event stream that follows it, for a normalised handle.
support::Status request(const platform::App& app, const std::string& handle);
// The closing status poll of a sign-in.
void refresh(const platform::App& app);
// An event block: its name and its data, when it has both.
std::optional<std::pair<std::string, support::json::Json>> sse_event(std::string_view block);
// The error text of a sign-in answered outside 2xx.
std::string reason(std::string_view body, long status);

// A body of at most `limit` bytes (exactly the limit is accepted); `text` also requires UTF-8.
std::optional<std::string> body(support::http::Client& client, const std::string& url, std::size_t limit,
                                long* status = nullptr);
std::optional<std::string> text(support::http::Client& client, const std::string& url, std::size_t limit,
                                long* status = nullptr);

}  // namespace vemlo::menubar::atproto
