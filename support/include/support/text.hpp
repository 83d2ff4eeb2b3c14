// Text as the daemon and the OS hand it to us: bytes that should be UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace support::text {

// Whether the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_utf8(std::string_view bytes);

// The bytes as UTF-8 with every ill-formed sequence replaced by U+FFFD, one replacement per
// maximal ill-formed subpart (the WHATWG / Unicode "substitution of maximal subparts" rule).
std::string lossy_utf8(std::string_view bytes);

// Unicode White_Space: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t c);

// Cuts White_Space code points from both ends of valid UTF-8 text.
std::string_view trim(std::string_view utf8);

// Whether any code point of valid UTF-8 text is White_Space.
bool has_white_space(std::string_view utf8);

// Full Unicode lower-case mapping of valid UTF-8 text (one code point may become several, and a
// capital sigma at the end of a word becomes the final sigma).
std::string to_lower(std::string_view utf8);

}  // namespace support::text
