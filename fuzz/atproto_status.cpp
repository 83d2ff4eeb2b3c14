// The daemon's AT Protocol status ("/v1/kestrun/atproto/status"), read as the watch loop reads it.
#include "check.hpp"
#include "menubar/atproto.hpp"

using namespace vemlo::menubar::atproto;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view raw = fuzz::bytes(data, size);
  const State state = parse(support::text::lossy_utf8(raw));
  if (support::text::is_utf8(raw)) fuzz::check(parse(raw) == state, "valid UTF-8 reads the same unreplaced");
  fuzz::check_page_json(to_json(state));

  if (const auto* session = std::get_if<Session>(&state)) {
    fuzz::check(!session->handle.empty() && !session->did.empty(), "a session has a handle and a DID");
    // The status carries no profile: that is read from the network later.
    fuzz::check(!session->display_name && !session->avatar && !session->pds, "a parsed session is undressed");
    const support::json::Json written{{"data", {{"handle", session->handle}, {"did", session->did}}}};
    fuzz::check(parse(support::json::write(written)) == state, "a session written back reads the same");
  } else {
    fuzz::check(std::holds_alternative<Unknown>(state), "a status reads as a session or unknown");
  }
  return 0;
}
