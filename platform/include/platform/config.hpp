// The application record the shell is built from: identity, the one configured window, the
// pages' content security policy with the script digests, the default icon and the page grants.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/assets.hpp"
#include "platform/window.hpp"

namespace platform {

struct WindowConfig {
  std::string label;
  std::string url;  // a path under the app's own scheme, e.g. "panel/index.html"
  std::optional<std::string> title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width, min_height;
  bool create = true;
  bool visible = true;
  bool focus = true;
  bool decorations = true;
  bool resizable = true;
  bool skip_taskbar = false;
  bool accept_first_mouse = false;
  bool transparent = false;
  bool shadow = true;
  std::optional<std::string> background;  // "#111111"
  std::optional<std::string> init_script; // run before the page's own scripts
  bool dark = false;
  // The page draws the window's title bar itself: the window gets no other, and the system's close,
  // minimise and maximise buttons are drawn over the page, in the room its bar keeps free for them at
  // its left edge, centred in the bar's height. In the page's pixels.
  struct PageTitlebar {
    double buttons_width = 0;
    double height = 0;
  };
  std::optional<PageTitlebar> page_titlebar;
  // Handlers of a window built in code (App::create_window), called on the main thread.
  // A link the page tried to follow in its main frame, or to open in a new view, that is not one of
  // the app's pages: the view refuses it whatever the handler does.
  std::function<void(const std::string& url)> on_outside;
  // This window's events, after the app's window-event handler.
  std::function<void(const WindowEvent& event)> on_event;
};

struct Permission {
  std::string operation;            // "window:close", "event:listen", ...
  std::vector<std::string> windows; // labels whose pages may call it
};

struct PackageInfo {
  std::string name;
  std::string version;
  std::vector<std::string> authors;
  std::string description;
  std::string package_name;
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
};

struct Icon {
  std::uint32_t width = 0, height = 0;
  std::span<const unsigned char> rgba;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  SemVer semver;
  std::string identifier;
  PackageInfo package;
  std::string dev_url;       // build only
  std::string frontend_dist; // build only
  std::vector<std::string> bundle_icons;  // build only
  std::vector<WindowConfig> windows;
  std::string csp;
  std::vector<std::string> script_digests;  // sorted hash-sources
  // Inline-script digests per page path; every page maps to an empty list.
  std::vector<std::pair<std::string, std::vector<std::string>>> inline_digests;
  Icon default_icon;
  std::vector<Permission> permissions;
  const AssetTable* assets = nullptr;
};

// The policy a page is served with: `csp` with its script-src completed by the global script
// digests and the page's inline ones.
std::string page_policy(const AppConfig& config, std::string_view page_path);

// Whether a page in the window `label` may call the shell operation `operation`.
bool allowed(const AppConfig& config, std::string_view operation, std::string_view label);

}  // namespace platform
