// An AT Protocol account's public profile, read from the network: the DID resolved to its DID
// document, the personal data server (PDS) taken from it, then the profile record and the
// avatar blob read from that server. Every read is https only and capped.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/app.hpp"
#include "support/http.hpp"

namespace vemlo::menubar::atproto {

struct Profile {
  std::optional<std::string> display_name;
  std::shared_ptr<const std::string> avatar;  // a data URL
  std::optional<std::string> pds;             // "https://host[:port][/path]", no trailing "/"
};

// One DID's profile, on a client of its own; nothing when any step but the avatar fails.
std::optional<Profile> read_profile(const platform::App& app, const std::string& did);
// The DID's personal data server, from its DID document.
std::optional<std::string> resolve_pds(const platform::App& app, support::http::Client& client,
                                       const std::string& did);
// The avatar blob `cid` of the DID on its server, as a data URL of the picture type `mime`.
std::shared_ptr<const std::string> blob_uri(support::http::Client& client, const std::string& pds,
                                            const std::string& did, const std::string& cid, const std::string& mime);

std::optional<std::string> did_doc_url(const platform::App& app, std::string_view did);
// The first "AtprotoPersonalDataServer" service's endpoint, when it is an https server address
// ("https://host[:port][/path]": no user info, query or fragment), without trailing "/".
std::optional<std::string> pds_from_doc(std::string_view document);
struct ProfileRecord {
  std::optional<std::string> display_name;
  std::optional<std::pair<std::string, std::string>> avatar;  // content identifier, picture type
};
ProfileRecord parse_profile(std::string_view record);

// A 2xx body of at most `limit` bytes (exactly the limit is accepted), refused by its declared
// length before it is read; `text` also requires UTF-8. `status` gets the answer's status, 0 for
// none.
std::optional<std::string> body(support::http::Client& client, const std::string& url, std::size_t limit,
                                long* status = nullptr);
std::optional<std::string> text(support::http::Client& client, const std::string& url, std::size_t limit,
                                long* status = nullptr);

}  // namespace vemlo::menubar::atproto
