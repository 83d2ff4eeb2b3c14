/*
 * Assembles the application record in build() from the header's constants, the linked-in icon
 * bytes, the packed page assets and the grant table. The version text is the one input that can be
 * refused: parse_version() peels off build metadata, then the pre-release, then reads three
 * numbers, and a failure there ends build() before the rest of the record is filled. The record
 * keeps a pointer to the asset table, not a copy, so the table must outlive it.
 */
#include "config/config.hpp"

#include <algorithm>
#include <charconv>

#include "config/built_assets.hpp"

namespace config {

// The sizes are separate symbols because an array declared without a bound has no sizeof here.
extern const unsigned char DEFAULT_ICON_RGBA[];
extern const std::size_t DEFAULT_ICON_RGBA_SIZE;
extern const unsigned char TRAY_ICON_PNG[];
extern const std::size_t TRAY_ICON_PNG_SIZE;

namespace {

// Reads one version number strictly: "0" passes but "01" does not, and from_chars must consume the
// whole text, so "2x", a sign or a value beyond 64 bits gives nullopt.
std::optional<std::uint64_t> number(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool identifiers(std::string_view text) {
  // all_of is true for an empty range, so without this test "1.2.3-" would pass with an empty
  // pre-release.
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.';
  });
}

platform::WindowConfig panel_window() {
  platform::WindowConfig panel;
  panel.label = "panel";
  panel.url = "panel/index.html";
  panel.width = 380;
  panel.height = 170;
  panel.create = true;
  panel.visible = false;
  panel.focus = false;
  panel.decorations = false;
  panel.resizable = false;
  panel.skip_taskbar = true;
  panel.accept_first_mouse = true;
  return panel;
}

}  // namespace

std::span<const unsigned char> tray_icon() { return {TRAY_ICON_PNG, TRAY_ICON_PNG_SIZE}; }

support::Result<platform::SemVer> parse_version(std::string_view text) {
  platform::SemVer version;
  // Build metadata is cut first because it may hold a dash: in "1.2.3+a-b", looking for the dash
  // first would take "b" as a pre-release.
  auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    version.build = std::string(text.substr(plus + 1));
    if (!identifiers(version.build)) return support::error("invalid build metadata in version " + std::string(text));
    text = text.substr(0, plus);
  }
  auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    version.pre = std::string(text.substr(dash + 1));
    if (!identifiers(version.pre)) return support::error("invalid pre-release in version " + std::string(text));
    text = text.substr(0, dash);
  }
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = text.find('.');
    std::string_view piece = i < 2 ? text.substr(0, dot) : text;
    if ((i < 2 && dot == std::string_view::npos) || !number(piece)) {
      return support::error("version " + std::string(text) + " is not MAJOR.MINOR.PATCH");
    }
    *parts[i] = *number(piece);
    if (i < 2) text.remove_prefix(dot + 1);
  }
  return version;
}

support::Result<platform::AppConfig> build() {
  platform::AppConfig record;
  record.product_name = std::string(PRODUCT_NAME);
  record.version = std::string(VERSION);
  auto semver = parse_version(VERSION);
  if (!semver) return support::error(semver.error());
  record.semver = *semver;
  record.identifier = std::string(IDENTIFIER);
  record.package = {std::string(PRODUCT_NAME), std::string(VERSION), {}, "The Vemlo desktop app", "vemlo-desktop"};
  record.dev_url = "http://localhost:5173";
  record.frontend_dist = "../build";
  record.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.png"};
  record.windows = {panel_window()};
  record.csp = std::string(CSP);

  const platform::AssetTable& assets = built_assets();
  record.assets = &assets;
  for (auto digest : assets.script_digests) record.script_digests.emplace_back(digest);
  // Sorted so that the digests' order does not depend on how the table was packed.
  std::sort(record.script_digests.begin(), record.script_digests.end());
  record.inline_digests = {{"/panel/index.html", {}}, {"/index.html", {}}};

  record.default_icon = {32, 32, {DEFAULT_ICON_RGBA, DEFAULT_ICON_RGBA_SIZE}};
  record.permissions = permissions();
  return record;
}

}  // namespace config
