// Stand-ins for the system programs the lid hold runs, written into a scratch folder, so no test
// ever runs the real sudo or pmset. Shared by the lid tests and the holder program they crash.
//
// Files in the folder that steer them:
//   state          the fake pmset's "disablesleep" setting ("0" or "1"), which "SleepDisabled" reads
//   pmset.log      one line per pmset run, its arguments
//   sudo.log       one line per sudo run, its arguments
//   sudo-refuses   while present, sudo exits 1 without running anything
//   sudo-refuses-once  the same, once: sudo removes it as it refuses
//   sudo-hangs     while present, sudo sleeps 30 s (in place of itself, so a kill ends it)
//   sudo-waits     while present, sudo says so in "sudo-waiting" and waits for "sudo-go" to appear
//   pkgutil-fails  while present, pkgutil exits 1
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "menubar/lid.hpp"

namespace vemlo::menubar::lid::fakes {

// Each script starts by naming its folder D (single-quoted: keep the path free of quotes).
inline void write_program(const std::filesystem::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\nD='" << path.parent_path().string() << "'\n" << body;
  chmod(path.c_str(), 0755);
}

inline void write_programs(const std::filesystem::path& dir) {
  write_program(dir / "pkgutil", R"([ -e "$D/pkgutil-fails" ] && exit 1
[ "$*" = '--pkg-info com.quenlark.vemlo' ] || exit 2
exit 0
)");
  write_program(dir / "sudo", R"(echo "$*" >> "$D/sudo.log"
[ "$1" = -n ] || exit 2
[ -e "$D/sudo-refuses" ] && exit 1
rm "$D/sudo-refuses-once" 2>/dev/null && exit 1
[ -e "$D/sudo-hangs" ] && exec sleep 30
if [ -e "$D/sudo-waits" ]; then
  : > "$D/sudo-waiting"
  while [ ! -e "$D/sudo-go" ]; do sleep 0.02; done
fi
shift
exec "$@"
)");
  write_program(dir / "pmset", R"(echo "$*" >> "$D/pmset.log"
case "$*" in
  '-a disablesleep 0'|'-a disablesleep 1') printf %s "$3" > "$D/state" ;;
  displaysleepnow) ;;
  *) exit 2 ;;
esac
)");
}

inline std::string read(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The table pointing at the fakes: "SleepDisabled" reads the fake pmset's state, the lid reads
// `lid_closed`.
inline System system(const std::filesystem::path& dir, std::shared_ptr<std::atomic<bool>> lid_closed = nullptr) {
  System system;
  system.caffeinate = (dir / "missing-keep-awake").string();
  system.pkgutil = (dir / "pkgutil").string();
  system.sudo = (dir / "sudo").string();
  system.pmset = (dir / "pmset").string();
  system.sh = "/bin/sh";
  system.root = [dir, lid_closed](const std::string& key) {
    if (key == "SleepDisabled") return read(dir / "state") == "1";
    if (key == "AppleClamshellState") return lid_closed && lid_closed->load();
    return false;
  };
  system.wall_ms = [] { return std::uint64_t{1'800'000'000'000}; };
  system.watch = false;
  return system;
}

}  // namespace vemlo::menubar::lid::fakes
