// Every program here is waited for at most `System::wait_limit`: the hold runs under the Stay
// Awake lock, and a hung sudo must not hold up the pages' commands for ever.
#include "menubar/lid.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/private_folder.hpp"

namespace vemlo::menubar::lid {

namespace fs = std::filesystem;
namespace process = support::process;

const char* const GUARD_SCRIPT =
    "trap '' HUP INT TERM\n"
    "marker=$1\n"
    "shift\n"
    "while read -r _; do :; done\n"
    "\"$@\" && rm -f \"$marker\"";

namespace {

// A killed guard cannot ignore SIGKILL; this only bounds a wait that should be instant.
constexpr std::chrono::milliseconds KILLED_LIMIT{5000};

// Runs a system program with every stream on the null device; its exit status, -1 when it could
// not start, ended abnormally or was killed at the limit.
int run(const System& system, const std::string& program, std::vector<std::string> args) {
  auto child =
      process::spawn({program, std::move(args), process::Stdio::Null, process::Stdio::Null, process::Stdio::Null});
  if (!child) return -1;
  return process::wait_for(*child, system.wait_limit);
}

bool present(const fs::path& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

void remove_marker(const Hold& hold) {
  std::error_code ignored;
  if (hold.marker_path) fs::remove(*hold.marker_path, ignored);  // a link itself, never its target
}

// The marker goes only into a private folder of ours (made if missing): a folder someone else put
// in its place, or could swap, is refused with one line, and so is what needed the marker.
bool marker_folder(const fs::path& marker, const char* outcome) {
  const auto made = platform::private_folder(marker.parent_path().string());
  if (!made) std::fprintf(stderr, "[lid] %s: %s\n", outcome, made.error().c_str());
  return made.ok();
}

// The marker is empty; a link planted where it goes is not followed.
bool write_marker(const fs::path& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

std::optional<process::Child> start_guard(const System& system, const fs::path& marker) {
  auto guard = process::spawn(
      {system.sh,
       {"-c", GUARD_SCRIPT, "vemlo-lid", marker.string(), system.sudo, "-n", system.pmset, "-a", "disablesleep", "0"},
       process::Stdio::Pipe,
       process::Stdio::Null,
       process::Stdio::Null});
  if (!guard) return std::nullopt;
  return *guard;
}

}  // namespace

System system_defaults(const platform::App& app) {
  System system;
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  // Without our own path there is no keep-awake program: an empty path never starts, where a bare
  // name would be looked up in the working folder.
  if (!error) system.caffeinate = (self.parent_path() / "vemlo-keep-awake").string();
  // A weak handle: the table is registered with the app, so a copy of the app would keep it alive.
  system.root = [weak = app.weak()](const std::string& key) {
    if (key != "AppleClamshellState") return false;
    const auto app = weak.lock();
    return app && app->power().lid_closed();
  };
  system.wall_ms = [] {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms > 0 ? static_cast<std::uint64_t>(ms) : std::uint64_t{0};
  };
  return system;
}

const System& system(const platform::App& app) {
  if (auto registered = app.state<System>()) return *registered;
  app.manage(std::make_shared<System>(system_defaults(app)));  // a racing first use loses harmlessly
  return *app.state<System>();
}

const char* name(LidState state) {
  switch (state) {
    case LidState::Held:
      return "held";
    case LidState::Refused:
      return "refused";
    case LidState::Cleared:
      return "cleared";
  }
  return "held";
}

bool offered(const System& system) { return run(system, system.pkgutil, {"--pkg-info", "com.quenlark.vemlo"}) == 0; }

std::optional<fs::path> marker(const platform::App& app) {
  const auto data = app.environment().data_home();
  if (!data) return std::nullopt;
  return fs::path(*data) / app.config().identifier / "closed-display";
}

bool flag(const System& system, const std::string& key) { return system.root ? system.root(key) : false; }

bool set(const System& system, bool on) {
  return run(system, system.sudo, {"-n", system.pmset, "-a", "disablesleep", on ? "1" : "0"}) == 0;
}

void blank(const System& system) { (void)run(system, system.pmset, {"displaysleepnow"}); }

bool arm(const System& system, Hold& hold) {
  if (!hold.marker_path) return false;
  const fs::path& path = *hold.marker_path;
  if (!present(path)) {
    if (!marker_folder(path, "the lid hold is off")) return false;
    if (!write_marker(path)) return false;
  }
  if (hold.guard) {
    const auto polled = process::try_wait(*hold.guard);
    if (polled.ok() && !polled->has_value()) return true;
    // Ended (and reaped) or not ours to poll: the pid is never signalled again.
    process::close_input(*hold.guard);
    hold.guard.reset();
  }
  hold.guard = start_guard(system, path);
  return hold.guard.has_value();
}

LidState keep(const System& system, Hold& hold) {
  if (!hold.lid_state) {
    if (flag(system, "SleepDisabled")) {
      hold.lid_state = LidState::Held;  // already off, and not by us: left as found
    } else if (arm(system, hold) && set(system, true)) {
      hold.ours = true;
      hold.lid_state = LidState::Held;
    } else {
      disarm(hold);
      remove_marker(hold);
      hold.lid_state = LidState::Refused;
    }
  } else if (*hold.lid_state == LidState::Held) {
    if (!flag(system, "SleepDisabled")) {
      settle(system, hold);
      hold.lid_state = LidState::Cleared;
    } else if (hold.ours) {
      (void)arm(system, hold);  // a deleted marker or a killed guard comes back
    }
  }
  return *hold.lid_state;
}

void settle(const System& system, Hold& hold) {
  if (!hold.ours) return;
  hold.ours = false;
  if (hold.guard) {
    process::Child guard = *hold.guard;
    hold.guard.reset();
    process::close_input(guard);  // end of input: the guard restores sleep and removes the marker
    if (process::wait_for(guard, system.wait_limit) == 0) return;
  }
  // Without the guard's restore: directly. If that fails too, the marker stays for the next start.
  if (set(system, false)) remove_marker(hold);
}

void disarm(Hold& hold) {
  if (!hold.guard) return;
  process::Child guard = *hold.guard;
  hold.guard.reset();
  (void)process::kill(guard);  // before its input closes, so the restore never runs
  (void)process::wait_for(guard, KILLED_LIMIT);
  process::close_input(guard);
}

void release(const System& system, Hold hold) {
  settle(system, hold);
  disarm(hold);
}

void recover(const platform::App& app, const System& system) {
  const auto path = marker(app);
  if (!path || !present(*path)) return;
  if (!marker_folder(*path, "left the marker alone")) return;
  std::error_code ignored;
  if (!flag(system, "SleepDisabled") || set(system, false)) fs::remove(*path, ignored);
}

}  // namespace vemlo::menubar::lid
