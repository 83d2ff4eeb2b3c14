/*
 * Works out the toolkit backend, bus address and icon folder from the given environment alone,
 * creating and connecting to nothing.
 */
#include "desktop_session.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

namespace platform::gtk {

const char* toolkit_backend(const Environment& environment) {
  if (environment.get("GDK_BACKEND")) return nullptr;
  auto display = environment.get("DISPLAY");
  // An empty DISPLAY counts as no display.
  return display && !display->empty() ? "x11" : nullptr;
}

std::optional<std::string> session_bus_address(const Environment& environment) {
  if (auto set = environment.get("DBUS_SESSION_BUS_ADDRESS"); set && !set->empty()) return set;
  auto runtime = environment.runtime_dir();
  if (!runtime) return std::nullopt;
  const std::string path = *runtime + "/bus";
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return std::nullopt;
  // Characters with a meaning in D-Bus addresses must be escaped: a space in the folder's name
  // becomes %20, while "/run/user/1000/bus" stays as it is.
  gchar* escaped = g_dbus_address_escape_value(path.c_str());
  std::string address = std::string("unix:path=") + escaped;
  g_free(escaped);
  return address;
}

std::optional<std::string> status_icon_folder(const Environment& environment) {
  auto runtime = environment.runtime_dir();
  if (!runtime) return std::nullopt;
  return *runtime + "/vemlo-status-icons";
}

}  // namespace platform::gtk
