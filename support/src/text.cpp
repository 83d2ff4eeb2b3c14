// UTF-8 checks and repair follow the WHATWG decoder: a lead byte fixes how many continuation
// bytes follow and the range of the first one, which rules out overlongs, surrogates and code
// points above U+10FFFF without decoding first.
#include "support/text.hpp"

#include <cstdint>

namespace support::text {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

struct Lead {
  int needed;           // continuation bytes still to come; -1: not a lead byte
  unsigned char lower;  // allowed range of the first continuation byte
  unsigned char upper;
};

Lead lead(unsigned char b) {
  if (b < 0x80) return {0, 0x80, 0xBF};
  if (b >= 0xC2 && b <= 0xDF) return {1, 0x80, 0xBF};
  if (b == 0xE0) return {2, 0xA0, 0xBF};
  if (b == 0xED) return {2, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {2, 0x80, 0xBF};
  if (b == 0xF0) return {3, 0x90, 0xBF};
  if (b == 0xF4) return {3, 0x80, 0x8F};
  if (b >= 0xF1 && b <= 0xF3) return {3, 0x80, 0xBF};
  return {-1, 0, 0};
}

// Length of the well-formed sequence at `i`, or 0 with `subpart` set to the length of the
// maximal ill-formed subpart to replace (at least 1).
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t& subpart) {
  const auto b = static_cast<unsigned char>(s[i]);
  const Lead l = lead(b);
  if (l.needed < 0) {
    subpart = 1;
    return 0;
  }
  std::size_t n = 1;
  for (int k = 0; k < l.needed; ++k, ++n) {
    if (i + n >= s.size()) {
      subpart = n;
      return 0;
    }
    const auto c = static_cast<unsigned char>(s[i + n]);
    const unsigned char lo = k == 0 ? l.lower : 0x80;
    const unsigned char hi = k == 0 ? l.upper : 0xBF;
    if (c < lo || c > hi) {
      subpart = n;
      return 0;
    }
  }
  return n;
}

// Decodes the well-formed sequence of `len` bytes at `i`.
char32_t decode(std::string_view s, std::size_t i, std::size_t len) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (len == 1) return b0;
  char32_t c = b0 & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return c;
}

}  // namespace

bool is_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t subpart = 0;
    const std::size_t n = sequence_at(bytes, i, subpart);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t subpart = 0;
    const std::size_t n = sequence_at(bytes, i, subpart);
    if (n == 0) {
      out += REPLACEMENT;
      i += subpart;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
    case 0x0020: case 0x0085: case 0x00A0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

namespace {

// Length of the white-space code point starting at `i`, 0 when there is none.
std::size_t white_space_at(std::string_view s, std::size_t i) {
  std::size_t subpart = 0;
  const std::size_t n = sequence_at(s, i, subpart);
  return n != 0 && is_white_space(decode(s, i, n)) ? n : 0;
}

// Length of the white-space code point ending just before `end`, 0 when there is none.
std::size_t white_space_before(std::string_view s, std::size_t end) {
  std::size_t start = end;
  // Step back over continuation bytes to the lead byte (at most three of them).
  do {
    if (start == 0) return 0;
    --start;
  } while ((static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4);
  const std::size_t n = white_space_at(s, start);
  return start + n == end ? n : 0;
}

}  // namespace

std::string_view trim(std::string_view utf8) {
  std::size_t begin = 0;
  while (begin < utf8.size()) {
    const std::size_t n = white_space_at(utf8, begin);
    if (n == 0) break;
    begin += n;
  }
  std::size_t end = utf8.size();
  while (end > begin) {
    const std::size_t n = white_space_before(utf8, end);
    if (n == 0) break;
    end -= n;
  }
  return utf8.substr(begin, end - begin);
}

bool has_white_space(std::string_view utf8) {
  std::size_t i = 0;
  while (i < utf8.size()) {
    std::size_t subpart = 0;
    const std::size_t n = sequence_at(utf8, i, subpart);
    if (n == 0) {
      i += subpart;
      continue;
    }
    if (is_white_space(decode(utf8, i, n))) return true;
    i += n;
  }
  return false;
}

}  // namespace support::text
