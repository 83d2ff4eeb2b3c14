// JSON through nlohmann-json; this adds the reading rules the daemon's answers need and the
// wording of type mismatches that reaches the pages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace support::json {

using Json = nlohmann::json;
// Keeps members in the order they were written: records towards the pages have a fixed order.
using Ordered = nlohmann::ordered_json;

// Parses text; nullopt when it is not JSON (never throws).
std::optional<Json> parse(std::string_view text);

// A JSON integer from 0 to 2^64-1 written without fraction or exponent.
std::optional<std::uint64_t> as_u64(const Json& v);
// A JSON integer from -2^63 to 2^63-1 written without fraction or exponent.
std::optional<std::int64_t> as_i64(const Json& v);

// Describes a value the way a mismatch detail names it, e.g. `string "yes"`, `integer `-5``,
// `floating point `1.5``, `boolean `true``, `null`, `map`, `sequence`.
std::string describe(const Json& v);

// The detail for a value of the wrong type: "invalid type: " + describe(v) + ", expected " + expected.
std::string invalid_type(const Json& v, std::string_view expected);
// The detail for a value of the right type but outside what is accepted:
// "invalid value: " + describe(v) + ", expected " + expected.
std::string invalid_value(const Json& v, std::string_view expected);

// Compact text, UTF-8 kept as is; ill-formed UTF-8 inside strings is replaced, never throws.
std::string write(const Json& v);
std::string write(const Ordered& v);

// A string as a JSON string literal, safe to place inside a script: besides the JSON escapes,
// "<", ">", "&", U+2028 and U+2029 are written as \u escapes.
std::string script_string(std::string_view utf8);

}  // namespace support::json
