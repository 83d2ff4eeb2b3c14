// The profile record ("app.bsky.actor.profile"): the display name and the avatar blob's
// identifier, which enters a URL as it is.
#include <algorithm>

#include "check.hpp"
#include "menubar/profile.hpp"

using namespace vemlo::menubar::atproto;

namespace {

// Accepts ASCII letters, digits and the four marks below, so a slash, a question mark, a percent
// sign or a byte above 127 fails. An empty text passes, which is why the caller tests for that
// separately.
bool plain(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == ':' || c == '_';
  });
}

// Two absent fields count as equal, but an absent one never equals a present one.
bool operator==(const ProfileRecord& a, const ProfileRecord& b) {
  return a.display_name == b.display_name && a.avatar == b.avatar;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const ProfileRecord record = parse_profile(fuzz::bytes(data, size));
  // Only fields that were read are written, so a record with neither gives {"value":{}} and must
  // come back with both still absent.
  support::json::Json value = support::json::Json::object();
  if (record.display_name) {
    const std::string& name = *record.display_name;
    fuzz::check(!name.empty() && support::text::is_utf8(name), "a display name is UTF-8 text");
    fuzz::check(support::text::trim(name) == name, "a display name is trimmed");
    value["displayName"] = name;
  }
  if (record.avatar) {
    const auto& [cid, mime] = *record.avatar;
    fuzz::check(!cid.empty() && cid.size() <= 256 && plain(cid), "an avatar identifier is safe in a URL");
    fuzz::check(mime == "image/png" || mime == "image/gif" || mime == "image/jpeg" || mime == "image/webp",
                "an avatar is a picture");
    value["avatar"] = {{"ref", {{"$link", cid}}}, {"mimeType", mime}};
  }
  const std::string again = support::json::write(support::json::Json{{"value", value}});
  // Compares two parsed records rather than two texts, because the input may hold other keys or
  // spacing that the record doesn't keep.
  fuzz::check(parse_profile(again) == record, "a profile record written back reads the same");
  return 0;
}
