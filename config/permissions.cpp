// Which of the shell's own operations each page may call. The panel gets the shell's default set
// for its core modules; the chat page only what its window chrome needs. The program's own
// commands are not in this table: they answer only the panel page.
#include <initializer_list>

#include "config/config.hpp"

namespace config {

namespace {

// Adds one row per operation, each with its own copy of the window list. Rows are appended without
// looking for an earlier one of the same name, so an operation open to two windows belongs in a
// single call with both labels, not in two calls; the tests reject a repeated name.
void grant(std::vector<platform::Permission>& table, std::initializer_list<const char*> operations,
           std::vector<std::string> windows) {
  for (const char* op : operations) table.push_back({op, windows});
}

}  // namespace

// Builds the table anew on each call, grouped by the prefix before the colon. The label "panel" is
// the one panel_window() gives its window. config_test.cpp counts the grants by family and window,
// so adding or moving an operation means updating those numbers too.
std::vector<platform::Permission> permissions() {
  std::vector<platform::Permission> table;
  const std::vector<std::string> panel{"panel"};
  const std::vector<std::string> chat{"chat"};
  const std::vector<std::string> both{"panel", "chat"};

  grant(table, {"event:listen", "event:unlisten"}, both);
  // The chat page can listen for events but not emit them.
  grant(table, {"event:emit", "event:emit_to"}, panel);

  // The panel's 28 window grants are these two plus the 26 below; the chat page's 7 are these two
  // plus the five after those.
  grant(table, {"window:is_maximized", "window:is_fullscreen"}, both);
  grant(table,
        {"window:list", "window:title", "window:theme", "window:inner_position", "window:outer_position",
         "window:inner_size", "window:outer_size", "window:scale_factor", "window:current_monitor",
         "window:primary_monitor", "window:monitor_from_point", "window:available_monitors",
         "window:cursor_position", "window:is_minimized", "window:is_focused", "window:is_decorated",
         "window:is_resizable", "window:is_maximizable", "window:is_minimizable", "window:is_closable",
         "window:is_visible", "window:is_enabled", "window:is_always_on_top", "window:activity_name",
         "window:scene_identifier", "window:internal_toggle_maximize"},
        panel);
  // window:toggle_maximize here and window:internal_toggle_maximize above are separate rows, the
  // first for the chat page and the second for the panel, so neither page holds both.
  grant(table,
        {"window:close", "window:minimize", "window:toggle_maximize", "window:start_dragging",
         "window:start_resize_dragging"},
        chat);

  grant(table,
        {"app:bundle_type", "app:identifier", "app:name", "app:version", "app:shell_version",
         "app:supports_multiple_windows", "app:register_listener", "app:remove_listener"},
        panel);
  grant(table,
        {"menu:new", "menu:append", "menu:prepend", "menu:insert", "menu:remove", "menu:remove_at", "menu:items",
         "menu:get", "menu:popup", "menu:create_default", "menu:set_as_app_menu", "menu:set_as_window_menu",
         "menu:set_as_help_menu_for_nsapp", "menu:set_as_windows_menu_for_nsapp", "menu:text", "menu:set_text",
         "menu:is_enabled", "menu:set_enabled", "menu:set_accelerator", "menu:is_checked", "menu:set_checked",
         "menu:set_icon"},
        panel);
  grant(table,
        {"tray:new", "tray:get_by_id", "tray:remove_by_id", "tray:set_icon", "tray:set_icon_as_template",
         "tray:set_menu", "tray:set_title", "tray:set_tooltip", "tray:set_visible", "tray:set_show_menu_on_left_click",
         "tray:set_menu_on_left_click", "tray:set_temp_dir_path"},
        panel);
  grant(table, {"image:new", "image:from_bytes", "image:from_path", "image:rgba", "image:size"}, panel);
  grant(table,
        {"path:basename", "path:dirname", "path:extname", "path:is_absolute", "path:join", "path:normalize",
         "path:resolve", "path:resolve_directory"},
        panel);
  grant(table,
        {"webview:get_all_webviews", "webview:webview_position", "webview:webview_size",
         "webview:internal_toggle_devtools"},
        panel);
  grant(table, {"resources:close"}, panel);
  return table;
}

}  // namespace config
