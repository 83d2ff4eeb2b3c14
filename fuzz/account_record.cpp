// The daemon's local account ("/v1/kestrun/account/status"), read as the watch loop reads it.
#include "check.hpp"
#include "menubar/account.hpp"

using namespace vemlo::menubar::account;

// Whatever parse() makes of arbitrary bytes must convert to page JSON, and a Local or None must
// survive being written in the daemon's shape and parsed again. Any other State gets only the JSON
// check.
extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view raw = fuzz::bytes(data, size);
  const State state = parse(support::text::lossy_utf8(raw));
  // Replacement leaves valid UTF-8 untouched, so both parses must agree.
  if (support::text::is_utf8(raw)) fuzz::check(parse(raw) == state, "valid UTF-8 reads the same unreplaced");
  fuzz::check_page_json(to_json(state));

  if (const auto* local = std::get_if<Local>(&state)) {
    fuzz::check(!local->did.empty(), "a local account has a DID");
    const support::json::Json written{{"data", {{"id", local->did}, {"nickname", local->nickname}}}};
    fuzz::check(parse(support::json::write(written)) == state, "an account written back reads the same");
  } else if (std::holds_alternative<None>(state)) {
    fuzz::check(parse("{}") == state, "no account written back reads the same");
  }
  return 0;
}
