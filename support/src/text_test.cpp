/*
 * Checks UTF-8 validation and repair, white-space detection, trimming and lower-casing against
 * tables of raw bytes and code points. Two parameterised suites run one body per row, so a failing
 * row is reported under its own name, while the other tests loop over local arrays. Non-ASCII
 * input is written as byte escapes, which keeps the tests independent of the source file's
 * encoding.
 */
#include "support/text.hpp"

#include <gtest/gtest.h>

namespace support::text {
namespace {

// A std::string rather than a literal, so that the expected values below can be built with +.
const std::string R = "\xEF\xBF\xBD";  // U+FFFD

struct Utf8Case {
  const char* name;
  std::string bytes;
  bool valid;
  std::string lossy;  // expected repair (equal to `bytes` when valid)
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of dumping
// its fields, which may hold ill-formed bytes.
void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

class TextUtf8 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(TextUtf8, ChecksAndRepairsByMaximalSubparts) {
  const auto& c = GetParam();
  EXPECT_EQ(is_utf8(c.bytes), c.valid);
  EXPECT_EQ(lossy_utf8(c.bytes), c.lossy);
  // Whatever went in, the repaired text must itself pass the check.
  EXPECT_TRUE(is_utf8(lossy_utf8(c.bytes)));
}

// One R stands for one maximal subpart, not for one byte. E2 82 cut short is a valid beginning and
// gives a single R. In E0 80 AF the 80 is outside the A0 to BF range that E0 demands, so E0 fails
// alone and the two stray continuation bytes follow, giving three. The row names become test
// names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextUtf8,
    ::testing::Values(
        Utf8Case{"empty", "", true, ""},
        Utf8Case{"ascii", "plain text", true, "plain text"},
        Utf8Case{"all_lengths", "\x24\xC2\xA2\xE2\x82\xAC\xF0\x90\x8D\x88", true, "\x24\xC2\xA2\xE2\x82\xAC\xF0\x90\x8D\x88"},
        Utf8Case{"highest", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
        Utf8Case{"nul_kept", std::string("a\0b", 3), true, std::string("a\0b", 3)},
        Utf8Case{"lone_continuation", "a\x80z", false, "a" + R + "z"},
        Utf8Case{"overlong_two", "\xC0\xAF", false, R + R},
        Utf8Case{"overlong_three", "\xE0\x80\xAF", false, R + R + R},
        Utf8Case{"overlong_four", "\xF0\x80\x80\xAF", false, R + R + R + R},
        Utf8Case{"surrogate", "\xED\xA0\x80", false, R + R + R},
        Utf8Case{"above_max", "\xF4\x90\x80\x80", false, R + R + R + R},
        Utf8Case{"never_a_lead", "\xF5\xFF", false, R + R},
        Utf8Case{"truncated_at_end", "ab\xE2\x82", false, "ab" + R},
        Utf8Case{"truncated_four_at_end", "\xF0\x9F\x98", false, R},
        Utf8Case{"truncated_then_ascii", "\xE2\x82z", false, R + "z"},
        // The example of the Unicode standard's "maximal subparts" table.
        Utf8Case{"unicode_table_example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", false,
                 "a" + R + R + R + "b" + R + "c" + R + R + "d"}),
    [](const auto& info) { return std::string(info.param.name); });

// U+2000 to U+200A is a range in the code, so both ends, a middle value and the code points just
// outside it are tried.
TEST(TextWhiteSpace, IsExactlyTheUnicodeList) {
  const char32_t listed[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,
                             0x1680, 0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (const char32_t c : listed) EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  // Neighbours of the listed ones, and look-alikes that Unicode does not count.
  const char32_t other[] = {0x00,   0x08,   0x0E,   0x1F,   0x21,   0x84,   0x86,   0x9F,   0x180E,
                            0x1FFF, 0x200B, 0x2027, 0x202A, 0x205E, 0x2060, 0x3001, 0xFEFF, 0x10FFFF};
  for (const char32_t c : other) EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
}

struct TrimCase {
  const char* name;
  std::string in;
  std::string out;
  // Expected for the whole input, before trimming: "a b" is true although nothing is cut.
  bool has_white_space;
};

void PrintTo(const TrimCase& c, std::ostream* os) { *os << c.name; }

class TextTrim : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TextTrim, CutsWhiteSpaceAtBothEndsOnly) {
  const auto& c = GetParam();
  EXPECT_EQ(trim(c.in), c.out);
  EXPECT_EQ(has_white_space(c.in), c.has_white_space);
}

// In "only_space" the forward pass takes 1 + 3 + 3 + 1 bytes and reaches the end, so the backward
// pass has nothing left to do. Rows ending in multi-byte space, such as C2 85, make the backward
// pass step from the last byte to its lead byte before decoding.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextTrim,
    ::testing::Values(TrimCase{"empty", "", "", false},
                      TrimCase{"nothing_to_cut", "a b", "a b", true},
                      TrimCase{"no_space", "abc", "abc", false},
                      TrimCase{"ascii", " \t\r\n a b \x0B\x0C", "a b", true},
                      TrimCase{"only_space", " \xE3\x80\x80\xE2\x80\xA8\n", "", true},
                      TrimCase{"ideographic_and_nbsp", "\xE3\x80\x80x\xC2\xA0", "x", true},
                      TrimCase{"next_line", "x\xC2\x85", "x", true},
                      TrimCase{"ogham", "\xE1\x9A\x80y\xE1\x9A\x80", "y", true},
                      // A zero-width space is not white space: it stays.
                      TrimCase{"zero_width_kept", "\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B", false},
                      // Multi-byte letters at the ends are not mistaken for space.
                      TrimCase{"letters_at_ends", "\xC3\xA9 \xE3\x81\x82", "\xC3\xA9 \xE3\x81\x82", true},
                      TrimCase{"emoji_then_space", "\xF0\x9F\x98\x80\xE2\x80\x83", "\xF0\x9F\x98\x80", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace support::text

namespace support::text {
namespace {

// Output length may differ from input length: C4 B0 is two bytes and becomes three, 69 CC 87.
// Sigma depends on its neighbours, so a byte-by-byte or code-point-by-code-point table could not
// pass these rows.
TEST(TextLower, FullUnicodeMapping) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Alice.BSKY.Social", "alice.bsky.social"},
      {"\xC3\x84RGER", "\xC3\xA4rger"},                       // Ä
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},                // İ becomes i + combining dot
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // ΟΔΟΣ: final sigma
      {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},               // ΣΑ: sigma not at a word's end
      {"\xCE\xA3", "\xCF\x83"},                                // a lone sigma
      {"", ""},
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},                // Deseret, four bytes
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace support::text
