/*
 * A poll turns the daemon's answer into a state, adds cached profile details to a session and
 * stores it. Details that aren't cached are read by a spawned task, which fills the cache and then
 * updates the stored session, so a session may first appear bare and be completed later. Polls and
 * read tasks share the cache under profiles_mu. The signing_in flag makes polls step aside, and
 * misses are counted before the identity shown is dropped.
 */
#include "menubar/atproto.hpp"

#include "menubar/link.hpp"
#include "support/json.hpp"
#include "support/text.hpp"

namespace vemlo::menubar::atproto {

namespace {

using Json = support::json::Json;
using namespace std::chrono_literals;

constexpr auto kRetryAfter = 120s;
// A daemon away for a tick or two keeps the identity shown: a restart is no sign-out.
constexpr std::uint32_t kMissesToUnknown = 3;

std::shared_ptr<Atproto> holder(const platform::App& app) { return app.state<Atproto>(); }

std::optional<std::string> string_member(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Takes a DID out of `fetching` when the read ends, or when its task is dropped or never starts.
class Fetch {
 public:
  // Doesn't insert the DID: dress has already done that under the lock, and this object only takes
  // it out.
  Fetch(std::shared_ptr<Atproto> atp, std::string did) : atp_(std::move(atp)), did_(std::move(did)) {}
  Fetch(const Fetch&) = delete;
  Fetch& operator=(const Fetch&) = delete;
  // Locks profiles_mu, so the last reference must not be dropped by a thread that already holds
  // it.
  ~Fetch() {
    std::lock_guard lock(atp_->profiles_mu);
    end_locked();
  }
  // With `profiles_mu` held.
  void end_locked() {
    // Without the flag the destructor would erase a second time, and by then a new read of the
    // same DID may have put it back.
    if (ended_) return;
    ended_ = true;
    atp_->profiles.fetching.erase(did_);
  }

 private:
  std::shared_ptr<Atproto> atp_;
  std::string did_;
  bool ended_ = false;
};

}  // namespace

bool Session::operator==(const Session& other) const {
  // Compares what the avatars point to, not the pointers, so two copies of the same value are
  // equal; null equals only null.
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

State current(const platform::App& app) { return holder(app)->current(); }

void set(const platform::App& app, const State& state) { holder(app)->set(app, state, "atproto://state", to_json); }

State parse(std::string_view text) {
  auto document = support::json::parse(text);
  if (!document || !document->is_object()) return Unknown{};
  auto data = document->find("data");
  if (data == document->end()) return Unknown{};
  auto handle = string_member(*data, "handle");
  auto did = string_member(*data, "did");
  // A reply without a usable handle and DID gives Unknown, not None, which poll reserves for a
  // 404. The profile fields start empty, and dress fills them.
  if (!handle || handle->empty() || !did || did->empty()) return Unknown{};
  return Session{*handle, *did, std::nullopt, nullptr, std::nullopt};
}

void poll(const platform::App& app, support::http::Client& client) {
  auto atp = holder(app);
  if (atp->signing_in.load()) return;
  auto answer = client.get(daemon::url(app, "/v1/kestrun/atproto/status"));
  std::optional<State> outcome;
  // 404 is the answer whatever its body; a 2xx needs its body whole.
  if (answer && answer->status == 404) outcome = None{};
  else if (answer && answer->success() && answer->body) outcome = parse(support::text::lossy_utf8(*answer->body));
  // A sign-in that began meanwhile owns the record: this poll leaves no trace.
  if (atp->signing_in.load()) return;
  // Only a failed request, another status or an incomplete body counts as a miss. A whole body
  // that doesn't parse is an outcome: Unknown is stored at once and the count goes back to 0.
  if (!outcome) return missed(app);
  atp->failures.store(0);
  set(app, dress(app, std::move(*outcome)));
}

void missed(const platform::App& app) {
  auto atp = holder(app);
  if (atp->signing_in.load()) return;
  // Only the watch loop counts: a load and a store suffice.
  std::uint32_t failures = atp->failures.load();
  // Stops at the maximum, since a wrap to 0 would put the count below the limit again.
  if (failures < UINT32_MAX) ++failures;
  atp->failures.store(failures);
  // With a limit of 3, the first and second miss leave the stored state alone; the third and later
  // ones set Unknown.
  if (failures >= kMissesToUnknown) set(app, Unknown{});
}

State dress(const platform::App& app, State state) {
  auto* session = std::get_if<Session>(&state);
  if (!session) return state;
  auto atp = holder(app);
  bool start = false;
  {
    // Looking for a running read and marking a new one happen under one lock, so two calls can't
    // both start a read for the same DID.
    std::lock_guard lock(atp->profiles_mu);
    Profiles& cache = atp->profiles;
    // The cache holds a single profile, that of the last successful read, and a match is used
    // whatever its age.
    if (cache.last && cache.last->first == session->did) {
      const Profile& profile = cache.last->second;
      session->display_name = profile.display_name;
      session->avatar = profile.avatar;
      session->pds = profile.pds;
      return state;
    }
    bool fetching = cache.fetching.count(session->did) > 0;
    // A failure 30 s ago holds back a new read of the same DID; one exactly 120 s ago no longer
    // does. Only the latest failure is kept, so one for another DID lifts the wait.
    bool failed_lately = cache.failed && cache.failed->first == session->did &&
                         link(app).clock->now() - cache.failed->second < kRetryAfter;
    if (!fetching && !failed_lately && cache.fetching.size() < READS_AT_ONCE) {
      cache.fetching.insert(session->did);
      start = true;
    }
  }
  // Called after the lock is released, because Fetch's destructor takes the same lock if the task
  // is dropped straight away.
  if (start) spawn_read(app, session->did);
  session->display_name.reset();
  session->avatar.reset();
  session->pds.reset();
  return state;
}

void spawn_read(const platform::App& app, std::string did) {
  auto atp = holder(app);
  auto fetch = std::make_shared<Fetch>(atp, did);
  app.spawn([app, atp, fetch, did = std::move(did)] {
    // The read runs without the lock, so polls can use the cache meanwhile.
    auto profile = read_profile(app, did);
    auto now = link(app).clock->now();
    {
      std::lock_guard lock(atp->profiles_mu);
      Profiles& cache = atp->profiles;
      // Ends the fetch in the same locked step that records the result. Otherwise dress could find
      // the DID neither in flight nor cached nor failed, and start a second read.
      fetch->end_locked();
      if (!profile) {
        cache.failed = std::make_pair(did, now);
        return;
      }
      cache.failed.reset();
      cache.last = std::make_pair(did, *profile);
    }
    // A poll during the read stored the session without details; this fills them in without
    // waiting for the next poll.
    dress_in(app, did, *profile);
  });
}

void dress_in(const platform::App& app, const std::string& did, const Profile& profile) {
  holder(app)->update(
      app,
      [&](const State& stored) -> std::optional<State> {
        auto* session = std::get_if<Session>(&stored);
        // The account may have changed during the read, and a profile read for one DID must not
        // end up on a session of another. The handle comes from the stored session, which may be
        // newer than the read.
        if (!session || session->did != did) return std::nullopt;
        return Session{session->handle, session->did, profile.display_name, profile.avatar, profile.pds};
      },
      "atproto://state", to_json);
}

}  // namespace vemlo::menubar::atproto
