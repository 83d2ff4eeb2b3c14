// Profile reading. The DID and the content identifier enter the URLs as they are: both are
// limited to letters, digits, "-", ".", ":" and "_", so no escaping is needed; the server
// address from the DID document is checked to be nothing but a server and a path.
#include "menubar/profile.hpp"

#include <algorithm>

#include "menubar/link.hpp"
#include "support/base64.hpp"
#include "support/json.hpp"
#include "support/text.hpp"

namespace vemlo::menubar::atproto {

namespace {

using Json = support::json::Json;

constexpr std::size_t kDocumentLimit = 262144;
constexpr std::size_t kAvatarLimit = 2097152;

bool alnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool hex(unsigned char c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool unreserved(unsigned char c) { return alnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// Letters, digits, "-", ".", ":" and "_": safe to place in a URL as they are.
bool plain(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return alnum(c) || c == '-' || c == '.' || c == ':' || c == '_'; });
}

bool port(std::string_view text) {
  if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), digit)) return false;
  const long value = std::stol(std::string(text));
  return value >= 1 && value <= 65535;
}

// A path of segments: unreserved characters, "%" and two hex digits, sub-delimiters, ":", "@"
// and "/". A "?" or "#" would move what we append into a query or a fragment.
bool path(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size() || !hex(text[i + 1]) || !hex(text[i + 2])) return false;
      i += 2;
    } else if (!unreserved(c) && c != '/' && c != ':' && c != '@' &&
               std::string_view("!$&'()*+,;=").find(static_cast<char>(c)) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// "https://host[:port][/path]" and nothing else: user info would be sent as credentials, and a
// query or fragment would swallow the paths we append.
bool server_address(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.substr(0, kScheme.size()) != kScheme) return false;
  std::string_view rest = url.substr(kScheme.size());
  const std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos && !path(rest.substr(slash))) return false;

  std::string_view after_host;
  if (!authority.empty() && authority.front() == '[') {  // an IPv6 literal
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    const std::string_view literal = authority.substr(1, close - 1);
    if (!std::all_of(literal.begin(), literal.end(), [](unsigned char c) { return hex(c) || c == ':' || c == '.'; })) {
      return false;
    }
    after_host = authority.substr(close + 1);
  } else {
    const std::size_t colon = authority.find(':');
    const std::string_view host = authority.substr(0, colon);
    if (host.empty() || !std::all_of(host.begin(), host.end(), unreserved)) return false;
    after_host = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
  }
  return after_host.empty() || (after_host.front() == ':' && port(after_host.substr(1)));
}

std::optional<std::string> string_member(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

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
    // The first service of the type decides, usable or not.
    auto endpoint = string_member(service, "serviceEndpoint");
    if (!endpoint || endpoint->size() < 8 || endpoint->rfind("https://", 0) != 0) return std::nullopt;
    while (!endpoint->empty() && endpoint->back() == '/') endpoint->pop_back();
    if (!server_address(*endpoint)) return std::nullopt;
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
  auto answer = client.send({.url = url, .max_body = limit});
  if (status) *status = answer ? answer->status : 0;
  if (!answer || !answer->success() || !answer->body) return std::nullopt;
  return std::move(answer->body).value();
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
  // A client of its own: a slow server holds up only the read that waits on it.
  auto client = link(app).profiles_client();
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
