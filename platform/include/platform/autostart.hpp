// Start at login: an entry that starts the program, with its start-at-login arguments, when the
// user logs in. On exactly while the entry's file exists. Any thread; every call reads or writes
// the file at once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/result.hpp"

namespace platform {

class Autostart {
 public:
  virtual ~Autostart() = default;

  // Whether the entry's file exists; the error when that cannot be told.
  virtual support::Result<bool> is_enabled() = 0;
  // Writes the entry (replacing one there); the error sentence when it cannot.
  virtual support::Status enable() = 0;
  // Removes the entry (nothing to do when there is none); the error sentence when it cannot.
  virtual support::Status disable() = 0;
};

// What starts at login: `program` (an absolute path) followed by `args`, under the name `name`.
struct AutostartEntry {
  std::string name;
  std::string program;
  std::vector<std::string> args;
};

// The desktop's autostart entry, "<folder>/<name>.desktop" ($XDG_CONFIG_HOME/autostart).
std::unique_ptr<Autostart> xdg_autostart(std::string folder, AutostartEntry entry);
// The launch agent, "<home>/Library/LaunchAgents/<name>.plist".
std::unique_ptr<Autostart> launch_agent(std::string home, AutostartEntry entry);

// The files' texts. The desktop entry's Exec line is quoted by the desktop-entry rules; a program
// path or argument that no Exec line can carry (a line break, a control character) is an error.
support::Result<std::string> desktop_entry_text(const AutostartEntry& entry);
std::string launch_agent_text(const AutostartEntry& entry);

}  // namespace platform
