// The daemon's remote sharing ("/remote-status"), read as the watch loop reads it.
#include "check.hpp"
#include "menubar/remote.hpp"

using namespace vemlo::menubar::remote;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view raw = fuzz::bytes(data, size);
  const State state = parse(support::text::lossy_utf8(raw));
  if (support::text::is_utf8(raw)) fuzz::check(parse(raw) == state, "valid UTF-8 reads the same unreplaced");
  fuzz::check_page_json(to_json(state));

  // A state that is neither Sharing nor Off gets only the checks above, as nothing is written back
  // for it.
  if (const auto* sharing = std::get_if<Sharing>(&state)) {
    fuzz::check(!sharing->ticket.empty(), "sharing has a ticket");
    // The document is rebuilt from the ticket alone, so the comparison fails if the state depends
    // on anything else in the input.
    const support::json::Json written{{"running", true}, {"ticket", sharing->ticket}};
    fuzz::check(parse(support::json::write(written)) == state, "sharing written back reads the same");
  } else if (std::holds_alternative<Off>(state)) {
    fuzz::check(parse(R"({"running":false})") == state, "off written back reads the same");
  }
  return 0;
}
