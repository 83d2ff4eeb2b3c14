// The application menu as a model. Linux shows no application menu, so the backends keep it in
// memory; the program reads and rebuilds its About item through it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

struct AboutMetadata {
  std::optional<std::string> name;
  std::optional<std::string> version;
  std::optional<std::string> short_version;
  std::optional<std::string> copyright;
  bool operator==(const AboutMetadata&) const = default;
};

struct MenuItem {
  enum class Kind { Item, Submenu, Separator, Predefined };
  Kind kind = Kind::Item;
  std::string title;
  std::vector<MenuItem> items;         // a submenu's items
  std::optional<AboutMetadata> about;  // set on the predefined About item
  bool operator==(const MenuItem&) const = default;
};

using Menu = std::vector<MenuItem>;

// The shell's default application menu: its first submenu begins with the About item.
Menu default_app_menu(const std::string& product_name);

}  // namespace platform
