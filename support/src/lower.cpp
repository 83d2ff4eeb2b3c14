/*
 * Lowercases UTF-8 text by decoding it to code points, mapping each one through a sorted table and
 * encoding the result. The whole text is decoded first because a capital sigma depends on the
 * letters around it. The included tables must stay sorted, since they are searched by bisection.
 */
#include <algorithm>
#include <vector>

#include "support/text.hpp"

namespace support::text {

namespace {

#include "lower_table.inc"

// Ranges include both ends and must not overlap: the last one starting at or below c is then the
// only candidate.
bool in(const CodeRange* first, const CodeRange* last, char32_t c) {
  auto it = std::upper_bound(first, last, c, [](char32_t v, const CodeRange& r) { return v < r.first; });
  return it != first && c <= (it - 1)->last;
}

bool cased(char32_t c) { return in(std::begin(kCased), std::end(kCased), c); }
bool ignorable(char32_t c) { return in(std::begin(kCaseIgnorable), std::end(kCaseIgnorable), c); }

// Takes the length from the lead byte alone and expects well-formed input. C3 A9 gives 3 << 6 |
// 0x29, which is 0xE9.
std::vector<char32_t> decode(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char b = s[i];
    int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
    for (int k = 1; k < n && i + k < s.size(); ++k) c = (c << 6) | (s[i + k] & 0x3F);
    out.push_back(c);
    i += n;
  }
  return out;
}

void encode(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// Final_Sigma: a cased letter before (skipping case-ignorables), none after.
bool final_sigma(const std::vector<char32_t>& text, std::size_t at) {
  bool before = false;
  // The test comes before the decrement, so the unsigned index stops after 0, and a sigma at the
  // start has nothing before it.
  for (std::size_t i = at; i-- > 0;) {
    if (ignorable(text[i])) continue;
    before = cased(text[i]);
    break;
  }
  if (!before) return false;
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (ignorable(text[i])) continue;
    return !cased(text[i]);
  }
  return true;
}

}  // namespace

std::string to_lower(std::string_view utf8) {
  auto text = decode(utf8);
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // U+03C2 is the word-final form and U+03C3 the ordinary one; a sigma standing alone gets
    // U+03C3.
    if (c == 0x3A3) {
      encode(final_sigma(text, i) ? 0x3C2 : 0x3C3, out);
      continue;
    }
    auto it = std::lower_bound(std::begin(kLower), std::end(kLower), c,
                               [](const LowerEntry& e, char32_t v) { return e.from < v; });
    // lower_bound may stop at a larger entry, so equality decides; a code point without an entry
    // is written back unchanged.
    if (it != std::end(kLower) && it->from == c) out += it->to;
    else encode(c, out);
  }
  return out;
}

}  // namespace support::text
