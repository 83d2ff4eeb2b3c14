// What every target asserts with: a broken invariant aborts, which libFuzzer reports as a crash
// and keeps the input that caused it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "support/json.hpp"
#include "support/text.hpp"

namespace fuzz {

inline void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

// A record written towards a page: well-formed UTF-8 and JSON that reads back.
inline void check_page_json(std::string_view json) {
  check(support::text::is_utf8(json), "a record towards the pages is valid UTF-8");
  check(support::json::parse(json).has_value(), "a record towards the pages is JSON");
}

inline std::string_view bytes(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace fuzz
