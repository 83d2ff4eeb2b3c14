#include "menubar/atproto.hpp"

#include <cstdlib>

#include "menubar/daemon.hpp"
#include "menubar/link.hpp"
#include "support/base64.hpp"
#include "support/json.hpp"
#include "support/text.hpp"

namespace vemlo::menubar::atproto {

namespace {

using Json = support::json::Json;
using namespace std::chrono_literals;

constexpr std::size_t kDocumentLimit = 262144;
constexpr std::size_t kAvatarLimit = 2097152;
constexpr auto kRetryAfter = 120s;

std::shared_ptr<Atproto> holder(const platform::App& app) { return app.state<Atproto>(); }

// Letters, digits, "-", ".", ":" and "_": safe to place in a URL as they are.
bool plain(std::string_view text) {
  for (unsigned char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> string_member(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The client every profile read shares, built on first use; absent when it cannot be built.
support::http::Client* profiles_client(const platform::App& app) {
  struct Profiles {
    std::once_flag once;
    std::optional<support::http::Client> client;
  };
  static Profiles PROFILES;
  std::call_once(PROFILES.once, [&] {
    if (auto built = link(app).profiles_client()) PROFILES.client.emplace(std::move(*built));
  });
  return PROFILES.client ? &*PROFILES.client : nullptr;
}

}  // namespace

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

State atproto_state(const platform::App& app) { return holder(app)->current(); }

void set(const platform::App& app, const State& state) { holder(app)->set(app, state, "atproto://state", to_json); }

State parse(std::string_view text) {
  auto document = support::json::parse(text);
  if (!document || !document->is_object()) return Unknown{};
  auto data = document->find("data");
  if (data == document->end()) return Unknown{};
  auto handle = string_member(*data, "handle");
  auto did = string_member(*data, "did");
  if (!handle || handle->empty() || !did || did->empty()) return Unknown{};
  return Session{*handle, *did, std::nullopt, nullptr, std::nullopt};
}

void poll(const platform::App& app, support::http::Client& client) {
  auto atp = holder(app);
  if (atp->signing_in.load()) return;
  auto answer = client.get(daemon::url(app, "/v1/kestrun/atproto/status"));
  std::optional<State> outcome;
  if (answer && answer->status == 404) outcome = None{};
  else if (answer && answer->success()) outcome = parse(support::text::lossy_utf8(answer->body));
  // A sign-in that began meanwhile owns the record: this poll leaves no trace.
  if (atp->signing_in.load()) return;
  if (!outcome) {
    std::uint32_t failures = atp->failures.load();
    if (failures < UINT32_MAX) ++failures;
    atp->failures.store(failures);
    if (failures >= 3) set(app, Unknown{});
    return;
  }
  atp->failures.store(0);
  set(app, dress(app, std::move(*outcome)));
}

State dress(const platform::App& app, State state) {
  auto* session = std::get_if<Session>(&state);
  if (!session) return state;
  auto atp = holder(app);
  bool start = false;
  {
    std::lock_guard lock(atp->profiles_mu);
    Profiles& cache = atp->profiles;
    if (cache.last && cache.last->first == session->did) {
      const Profile& profile = cache.last->second;
      session->display_name = profile.display_name;
      session->avatar = profile.avatar;
      session->pds = profile.pds;
      return state;
    }
    bool fetching = cache.fetching && *cache.fetching == session->did;
    bool failed_lately = cache.failed && cache.failed->first == session->did &&
                         link(app).clock->now() - cache.failed->second < kRetryAfter;
    if (!fetching && !failed_lately) {
      cache.fetching = session->did;
      start = true;
    }
  }
  if (start) spawn_read(app, session->did);
  session->display_name.reset();
  session->avatar.reset();
  session->pds.reset();
  return state;
}

void spawn_read(const platform::App& app, std::string did) {
  app.spawn([app, did = std::move(did)] {
    auto profile = read_profile(app, did);
    auto atp = holder(app);
    {
      std::lock_guard lock(atp->profiles_mu);
      Profiles& cache = atp->profiles;
      if (cache.fetching && *cache.fetching == did) cache.fetching.reset();
      if (!profile) {
        cache.failed = std::make_pair(did, link(app).clock->now());
        return;
      }
      cache.failed.reset();
      cache.last = std::make_pair(did, *profile);
    }
    dress_in(app, did, *profile);
  });
}

void dress_in(const platform::App& app, const std::string& did, const Profile& profile) {
  holder(app)->update(
      app,
      [&](const State& stored) -> std::optional<State> {
        auto* session = std::get_if<Session>(&stored);
        if (!session || session->did != did) return std::nullopt;
        return Session{session->handle, session->did, profile.display_name, profile.avatar, profile.pds};
      },
      "atproto://state", to_json);
}

std::optional<std::string> did_doc_url(const platform::App& app, std::string_view did) {
  if (did.size() < 8 || did.size() > 256 || !plain(did)) return std::nullopt;
  if (did.rfind("did:plc:", 0) == 0) return link(app).plc_directory + std::string(did);
  if (did.rfind("did:web:", 0) == 0) {
    std::string_view host = did.substr(8);
    if (host.empty() || host.find(':') != std::string_view::npos) return std::nullopt;
    return "https://" + std::string(host) + "/.well-known/did.json";
  }
  return std::nullopt;
}

std::optional<std::string> pds_from_doc(std::string_view text) {
  auto document = support::json::parse(text);
  if (!document || !document->is_object()) return std::nullopt;
  auto services = document->find("service");
  if (services == document->end() || !services->is_array() || services->empty()) return std::nullopt;
  for (const auto& service : *services) {
    if (!service.is_object()) continue;
    auto type = service.find("type");
    if (type == service.end() || !type->is_string() || type->get<std::string>() != "AtprotoPersonalDataServer") {
      continue;
    }
    auto endpoint = string_member(service, "serviceEndpoint");
    if (!endpoint || endpoint->size() < 8 || endpoint->rfind("https://", 0) != 0) return std::nullopt;
    while (!endpoint->empty() && endpoint->back() == '/') endpoint->pop_back();
    return endpoint;
  }
  return std::nullopt;
}

ProfileRecord parse_profile(std::string_view text) {
  ProfileRecord record;
  auto document = support::json::parse(text);
  if (!document || !document->is_object()) return record;
  auto value = document->find("value");
  if (value == document->end() || !value->is_object()) return record;
  if (auto name = string_member(*value, "displayName")) {
    std::string trimmed(support::text::trim(*name));
    if (!trimmed.empty()) record.display_name = trimmed;
  }
  auto avatar = value->find("avatar");
  if (avatar == value->end() || !avatar->is_object()) return record;
  auto ref = avatar->find("ref");
  auto cid = ref == avatar->end() ? std::nullopt : string_member(*ref, "$link");
  auto mime = string_member(*avatar, "mimeType");
  if (!cid || cid->empty() || cid->size() > 256 || !plain(*cid) || !mime) return record;
  if (*mime != "image/png" && *mime != "image/gif" && *mime != "image/jpeg" && *mime != "image/webp") return record;
  record.avatar = std::make_pair(*cid, *mime);
  return record;
}

std::optional<std::string> body(support::http::Client& client, const std::string& url, std::size_t limit,
                                long* status) {
  std::string bytes;
  bool too_large = false;
  long answered = 0;
  auto on_chunk = [&](std::string_view chunk) {
    if (bytes.size() + chunk.size() > limit) {
      too_large = true;
      return false;
    }
    bytes.append(chunk);
    return true;
  };
  // A declared length over the limit is refused before anything is read.
  auto on_answer = [&](long code, const support::http::Headers& headers) {
    answered = code;
    if (code < 200 || code > 299) return true;
    for (const auto& [name, value] : headers) {
      if (name != "content-length") continue;
      char* end = nullptr;
      unsigned long long declared = std::strtoull(value.c_str(), &end, 10);
      if (end != value.c_str() && declared > limit) too_large = true;
    }
    return !too_large;
  };
  auto answer = client.stream(support::http::Request{.url = url}, on_chunk, on_answer);
  if (status) *status = answer ? answer->status : answered;
  if (too_large || !answer || !answer->success()) return std::nullopt;
  return bytes;
}

std::optional<std::string> text(support::http::Client& client, const std::string& url, std::size_t limit,
                                long* status) {
  auto bytes = body(client, url, limit, status);
  if (!bytes || !support::text::is_utf8(*bytes)) return std::nullopt;
  return bytes;
}

std::optional<std::string> resolve_pds(const platform::App& app, support::http::Client& client,
                                       const std::string& did) {
  auto doc_url = did_doc_url(app, did);
  if (!doc_url) return std::nullopt;
  auto document = text(client, *doc_url, kDocumentLimit);
  if (!document) return std::nullopt;
  return pds_from_doc(*document);
}

std::shared_ptr<const std::string> blob_uri(support::http::Client& client, const std::string& pds,
                                            const std::string& did, const std::string& cid, const std::string& mime) {
  auto blob = body(client, pds + "/xrpc/com.atproto.sync.getBlob?did=" + did + "&cid=" + cid, kAvatarLimit);
  if (!blob) return nullptr;
  return std::make_shared<const std::string>("data:" + mime + ";base64," + support::base64(*blob));
}

std::optional<Profile> read_profile(const platform::App& app, const std::string& did) {
  auto* client = profiles_client(app);
  if (!client) return std::nullopt;
  auto pds = resolve_pds(app, *client, did);
  if (!pds) return std::nullopt;

  Profile profile;
  profile.pds = *pds;
  long status = 0;
  std::string record_url = *pds + "/xrpc/com.atproto.repo.getRecord?repo=" + did +
                           "&collection=app.bsky.actor.profile&rkey=self";
  auto record = text(*client, record_url, kDocumentLimit, &status);
  if (!record) {
    // No profile record at all is an account without one, not a failure.
    if (status == 400 || status == 404) return profile;
    return std::nullopt;
  }
  ProfileRecord parsed = parse_profile(*record);
  profile.display_name = parsed.display_name;
  if (parsed.avatar) profile.avatar = blob_uri(*client, *pds, did, parsed.avatar->first, parsed.avatar->second);
  return profile;
}

}  // namespace vemlo::menubar::atproto
