/*
 * Swaps the first item of the application menu's first submenu for a copy that carries the given
 * version, then sets the whole menu again. The menu stays as it is unless that item is the
 * predefined About entry; a failed update is only logged.
 */
#include "menubar/about.hpp"

#include <cstdio>

#include "support/text.hpp"

namespace vemlo::menubar::about {

void show(const platform::App& app, const std::string& version) {
  // "1.2" gets past this line, while "v1.2" and an empty string do not.
  if (version.empty() || version[0] < '0' || version[0] > '9') return;
  if (!support::text::is_utf8(version) || support::text::has_white_space(version)) return;

  auto menu = app.app_menu();
  if (!menu || menu->empty()) return;
  platform::MenuItem& first = menu->front();
  if (first.kind != platform::MenuItem::Kind::Submenu) return;
  auto& items = first.items;
  if (items.empty() || items.front().kind != platform::MenuItem::Kind::Predefined || !items.front().about) return;

  platform::MenuItem item = items.front();
  item.about = platform::AboutMetadata{app.config().product_name, version, std::string(), std::nullopt};
  items.erase(items.begin());
  items.insert(items.begin(), std::move(item));
  if (auto changed = app.set_app_menu(std::move(*menu)); !changed) {
    std::fprintf(stderr, "[about] %s\n", changed.error().c_str());
  }
}

}  // namespace vemlo::menubar::about
