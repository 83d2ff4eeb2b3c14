// The daemon's session list ("/v1/kestrun/session/list"), read as the watch loop reads it.
#include <set>
#include <string>

#include "check.hpp"
#include "menubar/sessions.hpp"

using namespace vemlo::menubar::sessions;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view raw = fuzz::bytes(data, size);
  const State state = parse(support::text::lossy_utf8(raw));
  // The replacement only matters for ill-formed input.
  if (support::text::is_utf8(raw)) fuzz::check(parse(raw) == state, "valid UTF-8 reads the same unreplaced");
  fuzz::check_page_json(to_json(state));

  const auto* ready = std::get_if<Ready>(&state);
  if (!ready) return 0;
  // The pages key their rows by id.
  std::set<std::string> ids;
  for (const Session& s : ready->sessions) fuzz::check(ids.insert(s.id).second, "each id is listed once");
  support::json::Json list = support::json::Json::array();
  for (const Session& s : ready->sessions) {
    list.push_back({{"id", s.id}, {"name", s.name}, {"created_at", s.created_at}});
  }
  fuzz::check(parse(support::json::write(support::json::Json{{"data", list}})) == state,
              "a session list written back reads the same");
  return 0;
}
