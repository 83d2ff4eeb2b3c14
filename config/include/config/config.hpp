// The fixed application record: identity, the one configured window ("panel"), the pages'
// content security policy with the built scripts' digests, the default icon and the page grants.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/config.hpp"
#include "support/result.hpp"

namespace config {

inline constexpr std::string_view PRODUCT_NAME = "Vemlo";
inline constexpr std::string_view VERSION = "0.2.1";
inline constexpr std::string_view IDENTIFIER = "com.quenlark.vemlo.desktop";
inline constexpr std::string_view CSP =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "font-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost http://127.0.0.1:*; object-src 'none'; "
    "base-uri 'self'; form-action 'self'";

// The status item's artwork: the product mark, black on clear, 144 x 132 (SVG).
std::span<const unsigned char> tray_icon();

// Builds the record; fails only when one of its texts does not parse.
support::Result<platform::AppConfig> build();

// "MAJOR.MINOR.PATCH[-pre][+build]".
support::Result<platform::SemVer> parse_version(std::string_view text);

// The grants of the pages' shell operations, by window label.
std::vector<platform::Permission> permissions();

}  // namespace config
