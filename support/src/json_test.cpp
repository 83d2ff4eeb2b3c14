/*
 * Checks the JSON helpers in both directions: text goes through parse into the integer conversions
 * and the mismatch wording, and values go out through write and script_string. Two of the
 * script_string tests feed the literal back into parse, so they also depend on parse accepting its
 * escapes. The integer limits sit in one table, and each entry runs through both as_u64 and
 * as_i64. No test leaves state behind for another, so their order does not matter.
 */
#include "support/json.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "support/text.hpp"

namespace support::json {
namespace {

TEST(JsonParse, AcceptsJsonAndRejectsTheRestWithoutThrowing) {
  const auto doc = parse(R"({"data":{"path":"/x","n":[1,2]}})");
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["data"]["path"], "/x");

  // "1 2" and {"a":1}x begin with a complete value, so they fail only because parse must consume
  // the whole text. The \xFF entry is a closed string that fails on its encoding alone.
  for (const std::string bad : {"", "{", "nul", "[1,]", "1 2", "{\"a\":1}x", "\"\xFF\"", "'a'"}) {
    EXPECT_FALSE(parse(bad)) << bad;
  }
}

TEST(JsonParse, RefusesNestingDeepEnoughToExhaustTheStack) {
  const std::size_t deep = 200000;
  // These brackets balance, so the text is valid JSON and only the depth limit can refuse it: the
  // scan returns at the 129th "[", before nlohmann sees the text.
  EXPECT_FALSE(parse(std::string(deep, '[') + std::string(deep, ']')));
  EXPECT_FALSE(parse(std::string(deep, '{')));

  // Ordinary nesting reads, and brackets inside strings do not count as nesting.
  EXPECT_TRUE(parse(std::string(100, '[') + std::string(100, ']')));
  const auto in_string = parse("[\"" + std::string(5000, '[') + "\\\"{\"]");
  ASSERT_TRUE(in_string);
  // 5000 brackets, one quote and one brace make 5002; the backslash is gone once the escape is
  // read.
  EXPECT_EQ((*in_string)[0].get<std::string>().size(), 5002u);
}

// One JSON text with the answer expected from each conversion; nullopt means that the conversion
// must refuse the value.
struct IntCase {
  std::string text;
  std::optional<std::uint64_t> u64;
  std::optional<std::int64_t> i64;
};

// GoogleTest finds this by argument-dependent lookup and names a failing case by its JSON text
// instead of dumping the bytes of the struct.
void PrintTo(const IntCase& c, std::ostream* os) { *os << c.text; }

class JsonIntegers : public ::testing::TestWithParam<IntCase> {};

TEST_P(JsonIntegers, OnlyWholeNumbersWrittenAsIntegersInRange) {
  const auto& c = GetParam();
  const auto v = parse(c.text);
  ASSERT_TRUE(v) << c.text;
  EXPECT_EQ(as_u64(*v), c.u64) << c.text;
  EXPECT_EQ(as_i64(*v), c.i64) << c.text;
}

constexpr auto U64_MAX = std::numeric_limits<std::uint64_t>::max();
constexpr auto I64_MAX = std::numeric_limits<std::int64_t>::max();
constexpr auto I64_MIN = std::numeric_limits<std::int64_t>::min();

// The large entries sit on both sides of each limit. 9223372036854775808 is one above I64_MAX, so
// it is still an unsigned integer but has no i64 answer; 18446744073709551616 is one above
// U64_MAX, so nlohmann keeps it as a float and both conversions refuse it. "-0" is stored as a
// signed zero, which as_u64 accepts because it is not negative.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonIntegers,
    ::testing::Values(IntCase{"0", 0, 0}, IntCase{"-0", 0, 0}, IntCase{"8192", 8192, 8192},
                      IntCase{"-1", std::nullopt, -1}, IntCase{"4294967295", 4294967295u, 4294967295},
                      IntCase{"9223372036854775807", 9223372036854775807u, I64_MAX},
                      IntCase{"9223372036854775808", 9223372036854775808u, std::nullopt},
                      IntCase{"-9223372036854775808", std::nullopt, I64_MIN},
                      IntCase{"-9223372036854775809", std::nullopt, std::nullopt},
                      IntCase{"18446744073709551615", U64_MAX, std::nullopt},
                      IntCase{"18446744073709551616", std::nullopt, std::nullopt},
                      IntCase{"8192.0", std::nullopt, std::nullopt}, IntCase{"1e3", std::nullopt, std::nullopt},
                      IntCase{"2.5", std::nullopt, std::nullopt}, IntCase{"\"5\"", std::nullopt, std::nullopt},
                      IntCase{"true", std::nullopt, std::nullopt}, IntCase{"null", std::nullopt, std::nullopt},
                      IntCase{"[1]", std::nullopt, std::nullopt}));

// Parsing "5" gives the unsigned kind, while a Json built from int64_t stays signed, so the first
// two lines reach the sign check in as_u64. 3.0 is whole but still a float, hence refused.
TEST(JsonIntegers, ValuesBuiltInCodeCountByTheirKind) {
  EXPECT_EQ(as_u64(Json(std::int64_t{5})), 5u);
  EXPECT_EQ(as_u64(Json(std::int64_t{-5})), std::nullopt);
  EXPECT_EQ(as_i64(Json(std::uint64_t{7})), 7);
  EXPECT_EQ(as_u64(Json(3.0)), std::nullopt);
}

TEST(JsonMismatch, NamesWhatWasFoundAndWhatWasExpected) {
  struct Case {
    Json v;
    std::string text;
  };
  // 8192.0 and 1e20 pin the float wording: fixed digits without an exponent, and a ".0" that tells
  // a whole float from an integer. The last entry covers the escapes for a quote, a backslash and
  // a newline.
  const Case types[] = {
      {Json("yes"), "invalid type: string \"yes\", expected a boolean"},
      {Json(nullptr), "invalid type: null, expected a boolean"},
      {Json(true), "invalid type: boolean `true`, expected a boolean"},
      {Json(1.5), "invalid type: floating point `1.5`, expected a boolean"},
      {Json(8192.0), "invalid type: floating point `8192.0`, expected a boolean"},
      {Json(1e20), "invalid type: floating point `100000000000000000000.0`, expected a boolean"},
      {Json(0.1), "invalid type: floating point `0.1`, expected a boolean"},
      {Json(std::int64_t{-5}), "invalid type: integer `-5`, expected a boolean"},
      {Json(std::uint64_t{18446744073709551615u}), "invalid type: integer `18446744073709551615`, expected a boolean"},
      {Json::object(), "invalid type: map, expected a boolean"},
      {Json::array(), "invalid type: sequence, expected a boolean"},
      {Json("say \"hi\"\\\n"), "invalid type: string \"say \\\"hi\\\"\\\\\\n\", expected a boolean"},
  };
  for (const auto& c : types) EXPECT_EQ(invalid_type(c.v, "a boolean"), c.text);

  EXPECT_EQ(invalid_type(Json(nullptr), "a string"), "invalid type: null, expected a string");
  EXPECT_EQ(invalid_value(Json(std::int64_t{-5}), "u64"), "invalid value: integer `-5`, expected u64");
  EXPECT_EQ(invalid_type(*parse("1.5"), "u64"), "invalid type: floating point `1.5`, expected u64");
}

TEST(JsonWrite, IsCompactKeepsOrderAndUtf8) {
  Ordered record;
  record["state"] = "up";
  record["version"] = "0.9 \xC3\xA9";
  record["n"] = nullptr;
  EXPECT_EQ(write(record), "{\"state\":\"up\",\"version\":\"0.9 \xC3\xA9\",\"n\":null}");
  // Json sorts its keys, so "a" comes out first although "b" was given first; Ordered above keeps
  // insertion order.
  EXPECT_EQ(write(Json{{"b", 1}, {"a", -2}}), R"({"a":-2,"b":1})");
}

TEST(JsonWrite, ReplacesIllFormedUtf8InsteadOfThrowing) {
  // The literal is split because "b" is a hex digit and would otherwise be read as part of \xFF.
  // The stray byte and the cut-off sequence E2 82 each become one U+FFFD.
  const std::string bad = "a\xFF" "b\xE2\x82";
  std::string out;
  ASSERT_NO_THROW(out = write(Json{{"k", bad}}));
  EXPECT_EQ(out, "{\"k\":\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\"}");
  ASSERT_NO_THROW(out = write(Ordered{{"k", bad}}));
  EXPECT_TRUE(text::is_utf8(out));
}

TEST(JsonScriptString, EscapesWhatCouldEndOrBreakAScript) {
  EXPECT_EQ(script_string("a\"b\\c</x>&"), R"("a\"b\\c\u003c/x\u003e\u0026")");
  EXPECT_EQ(script_string("\n\t\x01"), R"("\n\t\u0001")");
  EXPECT_EQ(script_string("\xE2\x80\xA8\xE2\x80\xA9"), R"("\u2028\u2029")");
  // The euro sign starts with E2 like U+2028 does, but its second byte is 82 and not 80, so it
  // passes through unchanged.
  EXPECT_EQ(script_string("caf\xC3\xA9 \xE2\x82\xAC"), "\"caf\xC3\xA9 \xE2\x82\xAC\"");
}

TEST(JsonScriptString, InjectionPayloadStaysOneInertLiteral) {
  // The payload already contains a backslash followed by a quote. Both must be escaped separately,
  // or the quote would end the literal.
  const std::string payload =
      "\"); alert(\"gotcha\"); (\"</script><script>alert('x')</script><!-- \\\" \xE2\x80\xA8 \xE2\x80\xA9 &amp; ]]>";
  const std::string lit = script_string(payload);

  EXPECT_EQ(lit.find_first_of("<>&"), std::string::npos) << lit;
  EXPECT_EQ(lit.find("\xE2\x80\xA8"), std::string::npos);
  EXPECT_EQ(lit.find("\xE2\x80\xA9"), std::string::npos);
  // The only unescaped quotes are the two that delimit the literal.
  ASSERT_GE(lit.size(), 2u);
  EXPECT_EQ(lit.front(), '"');
  EXPECT_EQ(lit.back(), '"');
  for (std::size_t i = 1; i + 1 < lit.size(); ++i) {
    if (lit[i] == '\\') {
      ++i;
      continue;
    }
    EXPECT_NE(lit[i], '"') << "unescaped quote at " << i << " in " << lit;
  }
  // And it reads back as exactly the original text.
  const auto back = parse(lit);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->get<std::string>(), payload);
}

TEST(JsonScriptString, ReplacesIllFormedUtf8) {
  // C0 AF is an overlong form of "/". Each byte becomes its own U+FFFD instead of a slash, and
  // parse accepts the literal because the replacement happens before quoting.
  const auto back = parse(script_string("a\xC0\xAF"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->get<std::string>(), "a\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace support::json
