// The global the pages reach the native side through, defined before their own scripts run. Its
// source is pages/shared/src/bridge/inject.js, built into the program by bridge_script.cmake; here
// the window's label and bridge token are filled in, each as a JSON string safe inside a script.
#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "app_core.hpp"
#include "support/json.hpp"

namespace platform {

// Generated from inject.js, which the build checked holds each placeholder exactly once.
extern const unsigned char BRIDGE_SCRIPT_JS[];
extern const std::size_t BRIDGE_SCRIPT_JS_SIZE;

std::string bridge_script_text(const std::string& label, const std::string& token,
                               const std::optional<std::string>& extra) {
  const std::string_view source(reinterpret_cast<const char*>(BRIDGE_SCRIPT_JS), BRIDGE_SCRIPT_JS_SIZE);
  struct Fill {
    std::string_view placeholder;
    const std::string* value;
    std::size_t at = 0;
  };
  std::array<Fill, 2> fills{{{"__LABEL__", &label}, {"__TOKEN__", &token}}};
  // Both places are found in the file's own text, before anything is filled in, so that a label
  // can never take the token's place.
  for (auto& fill : fills) fill.at = source.find(fill.placeholder);
  std::sort(fills.begin(), fills.end(), [](const Fill& a, const Fill& b) { return a.at < b.at; });

  std::string script;
  std::size_t from = 0;
  for (const auto& fill : fills) {
    script.append(source.substr(from, fill.at - from));
    script += support::json::script_string(*fill.value);
    from = fill.at + fill.placeholder.size();
  }
  script.append(source.substr(from));
  if (extra) {
    script += '\n';
    script += *extra;
  }
  return script;
}

// The script that hands one event to a page.
std::string delivery_script(const std::string& event, const std::string& json) {
  return "window.__VEMLO_SHELL__&&window.__VEMLO_SHELL__.__deliver(" + support::json::script_string(event) + "," +
         json + ");";
}

}  // namespace platform
