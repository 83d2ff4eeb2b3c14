/*
 * Drives the lid hold against fake programs written into a temporary folder, where a file named
 * "state" holds the sleep setting and sudo.log records each sudo run. SetUp builds that folder and
 * the System pointing into it; a test then takes a Hold, passes it to keep, arm, settle, disarm,
 * release or recover, and compares the setting, the marker file, the log and the live child
 * processes. Guards are real processes, so the fixture owns every Hold it hands out and disarms
 * them all before the folder goes. Table tests call TearDown and SetUp by hand for each row, so
 * that no row sees what another left.
 */
#include "menubar/lid.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fake_shell.hpp"
#include "menubar/testing/lid_fakes.hpp"
#include "platform/builder.hpp"

namespace vemlo::menubar::lid {
namespace {

namespace fs = std::filesystem;
namespace process = support::process;
using std::chrono::milliseconds;

const std::string APP_ID = "com.quenlark.vemlo.desktop";

// Our own children, zombies included: a guard killed or ended but never reaped still counts.
std::set<pid_t> children() {
  std::set<pid_t> found;
  // Kept as text because the parent pid is compared below as the word read from the stat line.
  const std::string me = std::to_string(getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // /proc also lists entries that are not processes, such as "self" and "meminfo"; only
    // all-digit names are pids.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = fakes::read(entry.path() / "stat");
    // The second field is the program's name in parentheses and may itself hold spaces or a ")",
    // so fields are counted from the last one. For "12 (a) b) S 7 1", the rest is " S 7 1", which
    // gives state "S" and parent "7".
    const auto close = stat.rfind(')');
    // A process can end between the listing and this read; text without a ")" is passed over.
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == me) found.insert(std::stoi(name));
  }
  return found;
}

// Kills a guard from outside and waits (at most 5 s) until it has ended, leaving it to be reaped
// by its owner.
void kill_from_outside(const Hold& hold) {
  // A failed ASSERT returns from this helper only; the calling test carries on with the failure
  // recorded.
  ASSERT_TRUE(hold.guard);
  ASSERT_GT(hold.guard->pid, 0);
  ::kill(hold.guard->pid, SIGKILL);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    // Zeroed because waitid with WNOHANG also returns 0 when nothing has ended yet; only a
    // matching si_pid tells the two apart.
    siginfo_t info = {};
    // WNOWAIT leaves the zombie in place. Without it this call would reap the guard, and the code
    // under test could no longer collect it.
    if (waitid(P_PID, static_cast<id_t>(hold.guard->pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == hold.guard->pid)
      return;
    std::this_thread::sleep_for(milliseconds(5));
  }
  FAIL() << "the guard outlived SIGKILL";
}

bool running(const Hold& hold) {
  if (!hold.guard) return false;
  // An ended guard yields a value and a failed poll yields an error; both count as not running.
  const auto polled = process::try_wait(*hold.guard);
  return polled.ok() && !polled->has_value();
}

// The kernel ends each argument with a NUL. For "sh\0-c\0" the loop cuts at 2 and 5 and stops at
// 6, the size, so the last NUL adds no empty argument, while an empty argument in the middle is
// kept.
std::vector<std::string> cmdline(pid_t pid) {
  const std::string raw = fakes::read("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> args;
  std::string::size_type at = 0;
  while (at < raw.size()) {
    const auto end = raw.find('\0', at);
    args.push_back(raw.substr(at, end - at));
    at = end == std::string::npos ? raw.size() : end + 1;
  }
  return args;
}

// Public: the tables' steps reach the fixture through a reference to it.
class LidHold : public ::testing::Test {
 public:
  void SetUp() override {
    // A writable array, since mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/vemlo-lid-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fakes::write_programs(dir_);
    // The value is that of disablesleep: "0" means the machine may sleep, "1" means sleep is
    // turned off.
    set_state("0");
    // The flag is shared with the fake system, so a test can close the lid after the system is
    // built.
    system_ = fakes::system(dir_, lid_closed_);
    marker_ = dir_ / "app" / "closed-display";
  }
  void TearDown() override {
    for (const auto& hold : holds_) disarm(*hold);  // no guard of ours outlives the test
    holds_.clear();
    fs::remove_all(dir_);
  }

  Hold& hold(std::optional<fs::path> marker_path) {
    // Each Hold has its own allocation, so a reference returned earlier stays valid when a later
    // call makes the vector grow.
    holds_.push_back(std::make_unique<Hold>(Hold{.marker_path = std::move(marker_path)}));
    return *holds_.back();
  }
  Hold& hold() { return hold(marker_); }

  void set_state(const std::string& value) { std::ofstream(dir_ / "state") << value; }
  std::string state() const { return fakes::read(dir_ / "state"); }
  // Creates an empty file. Names such as "sudo-refuses" switch the behaviour of the fake programs
  // while a test runs.
  void touch(const std::string& name) { std::ofstream(dir_ / name).flush(); }
  // Looks at the entry itself, so a link whose target is missing still counts as a marker.
  bool marked() const { return fs::exists(fs::symlink_status(marker_)); }
  // One entry per run, in order, holding the arguments without sudo's own path. Refused runs are
  // logged too, so a test can count attempts as well as successes.
  std::vector<std::string> sudo_runs() const {
    std::vector<std::string> lines;
    std::istringstream in(fakes::read(dir_ / "sudo.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // With -n sudo fails at once where it would otherwise ask for a password.
  std::string restore() const { return "-n " + system_.pmset + " -a disablesleep 0"; }
  std::string turn_off() const { return "-n " + system_.pmset + " -a disablesleep 1"; }

  // Takes a hold that turned sleep off, with its marker and guard.
  Hold& held() {
    Hold& h = hold();
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void and this one
    // returns the hold.
    EXPECT_EQ(keep(system_, h), LidState::Held);
    EXPECT_TRUE(h.ours);
    EXPECT_TRUE(running(h));
    EXPECT_EQ(state(), "1");
    return h;
  }

  fs::path dir_;
  fs::path marker_;
  std::shared_ptr<std::atomic<bool>> lid_closed_ = std::make_shared<std::atomic<bool>>(false);
  System system_;
  // The owner of every hold handed out; TearDown walks it, so a guard whose Hold was moved
  // elsewhere is no longer covered by it.
  std::vector<std::unique_ptr<Hold>> holds_;
};

TEST_F(LidHold, KeepFollowsItsStateTable) {
  // The fields after `before` are what must be true once one more keep has run on the hold that
  // `before` returned.
  struct Case {
    const char* name;
    // Brings the hold and the fakes to the row's starting point.
    std::function<Hold&(LidHold&)> before;
    LidState after;
    bool ours;
    bool marker;
    bool guard;
    const char* sleep_disabled;
  };
  const Case cases[] = {
      {"undecided, sleep already off: held, left as found",
       [](LidHold& t) -> Hold& {
         t.set_state("1");
         return t.hold();
       },
       LidState::Held, false, false, false, "1"},
      {"undecided, sleep on: armed and turned off",
       [](LidHold& t) -> Hold& { return t.hold(); }, LidState::Held, true, true, true, "1"},
      {"undecided, no marker folder: refused before sudo runs",
       [](LidHold& t) -> Hold& { return t.hold(std::nullopt); }, LidState::Refused, false, false, false, "0"},
      {"undecided, sudo refuses: refused, guard killed, marker removed",
       [](LidHold& t) -> Hold& {
         t.touch("sudo-refuses");
         return t.hold();
       },
       LidState::Refused, false, false, false, "0"},
      {"held and ours, marker deleted and guard killed from outside: both come back",
       [](LidHold& t) -> Hold& {
         // held() has already run keep once, so the keep in the loop is the second and tests the
         // renewal. Marker and guard are spoiled together to show that each is checked.
         Hold& h = t.held();
         fs::remove(t.marker_);
         kill_from_outside(h);
         return h;
       },
       LidState::Held, true, true, true, "1"},
      {"held and not ours: nothing to renew",
       [](LidHold& t) -> Hold& {
         // Set before the first keep, which therefore finds sleep off and claims nothing; the
         // second keep must not start claiming it.
         t.set_state("1");
         Hold& h = t.hold();
         (void)keep(t.system_, h);
         return h;
       },
       LidState::Held, false, false, false, "1"},
      {"held, sleep back on from outside: settled and cleared",
       [](LidHold& t) -> Hold& {
         Hold& h = t.held();
         // Writes the setting behind the hold's back while its guard still runs, so this row also
         // checks that keep ends the guard and removes the marker.
         t.set_state("0");
         return h;
       },
       LidState::Cleared, false, false, false, "0"},
      {"refused stays refused",
       [](LidHold& t) -> Hold& {
         Hold& h = t.hold();
         // Set by hand, with no keep before it, so that any guard or marker found afterwards could
         // only come from the keep under test.
         h.lid_state = LidState::Refused;
         return h;
       },
       LidState::Refused, false, false, false, "0"},
      {"cleared stays cleared",
       [](LidHold& t) -> Hold& {
         Hold& h = t.hold();
         h.lid_state = LidState::Cleared;
         return h;
       },
       LidState::Cleared, false, false, false, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework has already run SetUp once, so each row first closes what is open. The last
    // row is closed by the framework's own TearDown.
    TearDown();
    SetUp();
    Hold& h = c.before(*this);
    // Read before keep, which may replace the guard and with it the pid.
    const std::optional<pid_t> old_guard = h.guard ? std::optional(h.guard->pid) : std::nullopt;
    EXPECT_EQ(keep(system_, h), c.after);
    EXPECT_EQ(h.lid_state, c.after);
    EXPECT_EQ(h.ours, c.ours);
    EXPECT_EQ(marked(), c.marker);
    EXPECT_EQ(running(h), c.guard);
    EXPECT_EQ(state(), c.sleep_disabled);
    // Only the row with the killed guard both starts and ends with one, so the pids are compared
    // there alone.
    if (old_guard && c.guard) {
      EXPECT_NE(h.guard->pid, *old_guard) << "the killed guard was not replaced";
    }
    // Nothing of ours left behind but the guard a held hold keeps.
    EXPECT_EQ(children().size(), c.guard ? 1u : 0u);
  }
}

TEST_F(LidHold, RefusedAndClearedReadNothing) {
  int reads = 0;
  // The comma counts the read and then answers true, so a read that did happen would show in the
  // counter.
  system_.root = [&](const std::string&) { return ++reads, true; };
  for (const LidState fixed : {LidState::Refused, LidState::Cleared}) {
    Hold& h = hold();
    h.lid_state = fixed;
    EXPECT_EQ(keep(system_, h), fixed);
  }
  EXPECT_EQ(reads, 0);
  EXPECT_TRUE(sudo_runs().empty());
}

TEST_F(LidHold, ARefusalKillsTheGuardBeforeItCanRestore) {
  // In place before keep, so the turning off itself is refused, at a moment when the guard is
  // already waiting.
  touch("sudo-refuses");
  Hold& h = hold();
  EXPECT_EQ(keep(system_, h), LidState::Refused);
  // Only the refused turning off; a guard merely let go would have run its restore.
  EXPECT_EQ(sudo_runs(), std::vector<std::string>{turn_off()});
}

TEST_F(LidHold, TheGuardGetsTheScriptAndTheRestoreAsSeparateArguments) {
  Hold& h = held();
  // After "-c" and the script, the shell takes the next word as $0, here "vemlo-lid", and the
  // marker as $1. The script shifts the marker away, which leaves the sudo command as "$@". No
  // path is ever parsed as shell text, so spaces or quotes in one do no harm.
  const std::vector<std::string> expected = {"/bin/sh",    "-c", GUARD_SCRIPT, "vemlo-lid",    marker_.string(),
                                             system_.sudo, "-n", system_.pmset, "-a", "disablesleep", "0"};
  EXPECT_EQ(cmdline(h.guard->pid), expected);
}

// The script ignores hangup, interrupt and terminate, then blocks in the read loop until its input
// closes. Only then does it run the restore, and && keeps the marker if that fails. The size
// follows from the lines, newlines included: 21 + 10 + 6 + 28 + 23 = 88.
TEST(LidGuard, TheScriptIsTheFiveLinesExactly) {
  const std::string expected =
      "trap '' HUP INT TERM\nmarker=$1\nshift\nwhile read -r _; do :; done\n\"$@\" && rm -f \"$marker\"";
  EXPECT_EQ(std::string(GUARD_SCRIPT), expected);
  EXPECT_EQ(std::string(GUARD_SCRIPT).size(), 88u);
}

// A single restore in the log shows that settle let the guard do the work and did not run a second
// one directly; no children left means the guard was also reaped.
TEST_F(LidHold, SettleRestoresThroughTheGuard) {
  Hold& h = held();
  settle(system_, h);
  EXPECT_FALSE(h.ours);
  EXPECT_FALSE(h.guard);
  EXPECT_EQ(state(), "0");
  EXPECT_FALSE(marked());
  EXPECT_EQ(sudo_runs(), (std::vector<std::string>{turn_off(), restore()}));  // the guard's only
  EXPECT_TRUE(children().empty());
}

TEST_F(LidHold, SettleRestoresDirectlyWhenTheGuardCannot) {
  struct Case {
    const char* name;
    std::function<void(LidHold&, Hold&)> spoil;
    int restores;  // sudo runs with disablesleep 0: the guard's and the direct one
  };
  // A refused restore is logged as well, so the first row counts the guard's failed try and the
  // direct one, 2 in all. A killed guard never reaches its restore, which leaves only the direct
  // one, 1.
  const Case cases[] = {
      {"guard's restore refused once", [](LidHold& t, Hold&) { t.touch("sudo-refuses-once"); }, 2},
      {"guard killed from outside", [](LidHold&, Hold& h) { kill_from_outside(h); }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Hold& h = held();
    c.spoil(*this, h);
    settle(system_, h);
    EXPECT_EQ(state(), "0");
    EXPECT_FALSE(marked());
    auto runs = sudo_runs();
    EXPECT_EQ(std::count(runs.begin(), runs.end(), restore()), c.restores);
    EXPECT_TRUE(children().empty());
  }
}

TEST_F(LidHold, WhenEveryRestoreIsRefusedTheMarkerStaysForTheNextStart) {
  Hold& h = held();
  // Placed after held(), so that turning sleep off succeeds and only the restores fail.
  touch("sudo-refuses");
  settle(system_, h);
  // The hold gives up its claim even though sleep is still off; from here on the marker alone
  // carries the debt, and recover acts on it.
  EXPECT_FALSE(h.ours);
  EXPECT_EQ(state(), "1");
  EXPECT_TRUE(marked());
  EXPECT_TRUE(children().empty());
}

// Counterpart of settle: the setting and the marker both stay as they were, and the log holds
// nothing but the first turning off.
TEST_F(LidHold, DisarmKillsTheGuardWithoutItsRestore) {
  Hold& h = held();
  disarm(h);
  EXPECT_FALSE(h.guard);
  EXPECT_TRUE(children().empty());
  EXPECT_EQ(state(), "1");
  EXPECT_TRUE(marked());
  EXPECT_EQ(sudo_runs(), std::vector<std::string>{turn_off()});
}

// held() returns a reference into holds_, and TearDown disarms whatever is there. The exchange
// moves the live hold into release and leaves an empty one for TearDown to find.
TEST_F(LidHold, ReleaseRestoresOnlyWhatItTurnedOff) {
  // Handed over whole: the handle left behind must not name a guard that is gone.
  release(system_, std::exchange(held(), Hold{}));
  EXPECT_EQ(state(), "0");
  EXPECT_FALSE(marked());
  EXPECT_TRUE(children().empty());

  set_state("1");  // off before us: stays off
  Hold& found = hold();
  EXPECT_EQ(keep(system_, found), LidState::Held);
  // This hold never became ours, so release has to leave the setting at "1".
  release(system_, std::exchange(found, Hold{}));
  EXPECT_EQ(state(), "1");
}

TEST_F(LidHold, TheMarkerFolderIsPrivateAndAPlantedLinkIsNotFollowed) {
  // Changed before hold(), which copies the path into the Hold. Neither "a" nor "b" exists yet, so
  // arm has to create both.
  marker_ = dir_ / "a" / "b" / "closed-display";
  Hold& h = hold();
  // arm alone starts the guard and writes the marker; keep would also turn sleep off.
  ASSERT_TRUE(arm(system_, h));
  struct stat info;
  // Each created level is checked, since an open parent would let others swap the private folder
  // inside it. The mask 07777 covers the set-id and sticky bits besides the nine permission bits.
  for (const fs::path& folder : {dir_ / "a", dir_ / "a" / "b"}) {
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u) << folder;
  }
  // lstat describes the entry itself, so a link in the marker's place could not pass as a regular
  // file.
  ASSERT_EQ(lstat(marker_.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0077, 0u);
  disarm(h);

  // disarm leaves the marker behind, and the link below needs its name free.
  fs::remove(marker_);
  const fs::path target = dir_ / "elsewhere";
  // The target does not exist. Creating the marker through the link would bring it into being,
  // which is what the check on the target looks for.
  fs::create_symlink(target, marker_);
  Hold& planted = hold();
  EXPECT_FALSE(arm(system_, planted));
  EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
  EXPECT_FALSE(planted.guard);
}

// A folder someone else could have put in the marker's place: the hold is refused before sudo runs,
// with one line, and nothing is written there.
TEST_F(LidHold, AMarkerFolderThatIsNotOursRefusesTheHold) {
  struct Case {
    const char* name;
    bool needs_root;
    std::function<fs::path(const fs::path& dir)> plant;  // the marker's folder
    // The end of the expected line on stderr, straight after the folder's path.
    const char* why;
  };
  const Case cases[] = {
      {"a link to another folder", false,
       [](const fs::path& d) {
         // A real folder of our own, so the refusal can only come from the link that leads to it.
         fs::create_directory(d / "elsewhere");
         fs::create_directory_symlink(d / "elsewhere", d / "link");
         return d / "link";
       },
       " is a link, not a folder"},
      {"a file", false,
       [](const fs::path& d) {
         std::ofstream(d / "file").flush();
         return d / "file";
       },
       " is not a folder"},
      {"another user's folder", true,
       [](const fs::path& d) {
         fs::create_directory(d / "theirs");
         // Giving a folder away needs root, hence needs_root on this row.
         EXPECT_EQ(::chown((d / "theirs").c_str(), 65534, 65534), 0);
         return d / "theirs";
       },
       " belongs to another user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (c.needs_root && ::geteuid() != 0) {
      std::printf("skipped \"%s\": only root can give a folder to another user\n", c.name);
      // Skipping here is fine for the next row: SetUp has run, and that row's TearDown closes it.
      continue;
    }
    const fs::path folder = c.plant(dir_);
    marker_ = folder / "closed-display";
    Hold& h = hold();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(keep(system_, h), LidState::Refused);
    // Compared whole, so a second line of output would fail the test too.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[lid] the lid hold is off: " + folder.string() + c.why + "\n");
    EXPECT_FALSE(h.ours);
    EXPECT_FALSE(running(h));
    EXPECT_TRUE(sudo_runs().empty());
    EXPECT_EQ(state(), "0");
    // In the link row a marker written through the link would land here. In the rows that plant no
    // such folder the check holds by itself.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "elsewhere" / "closed-display")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "theirs" / "closed-display")));
  }
}

TEST_F(LidHold, OfferedOnlyWherePkgutilKnowsThePackage) {
  struct Case {
    const char* name;
    std::function<void(LidHold&)> before;
    bool offered;
  };
  const Case cases[] = {
      {"recorded", [](LidHold&) {}, true},
      {"not recorded", [](LidHold& t) { t.touch("pkgutil-fails"); }, false},
      {"no pkgutil", [](LidHold& t) { t.system_.pkgutil = (t.dir_ / "missing").string(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.before(*this);
    EXPECT_EQ(offered(system_), c.offered);
  }
}

TEST_F(LidHold, BlankAndSetRunPmset) {
  blank(system_);
  EXPECT_TRUE(set(system_, true));
  EXPECT_EQ(state(), "1");
  // Read before the refusal below, so the log holds just the two successful runs, in call order.
  EXPECT_EQ(fakes::read(dir_ / "pmset.log"), "displaysleepnow\n-a disablesleep 1\n");
  touch("sudo-refuses");
  EXPECT_FALSE(set(system_, false));
  // A refused change reports false and leaves the setting where the earlier call put it.
  EXPECT_EQ(state(), "1");
}

TEST_F(LidHold, FlagIsFalseWithoutARootService) {
  *lid_closed_ = true;
  EXPECT_TRUE(flag(system_, "AppleClamshellState"));
  EXPECT_FALSE(flag(system_, "Other"));
  // An empty std::function throws when called, so flag has to test for it first. The lid is still
  // closed here, so false can only mean that nothing was read.
  system_.root = nullptr;
  EXPECT_FALSE(flag(system_, "AppleClamshellState"));
}

// An app on the fake backend whose environment is a table.
platform::App make_app(platform::Environment environment) {
  std::string program = "vemlo-desktop";
  char* argv[] = {program.data()};
  platform::Builder builder(1, argv, std::move(environment));
  platform::AppConfig config;
  config.identifier = APP_ID;
  config.product_name = "Vemlo";
  auto built = builder.build(config);
  EXPECT_TRUE(built.ok()) << built.error();
  return *built;
}

TEST_F(LidHold, MarkerIsInTheAppsOwnDataFolder) {
  const auto app = make_app(platform::Environment::of({{"XDG_DATA_HOME", (dir_ / "data").string()}}));
  EXPECT_EQ(marker(app), dir_ / "data" / APP_ID / "closed-display");
  // With neither variable set there is no data folder, and a hold without a marker path is refused
  // by keep.
  const auto homeless = make_app(platform::Environment::of({}));
  EXPECT_EQ(marker(homeless), std::nullopt);
  // Never under the working folder.
  for (const char* home : {"", "relative/dir"}) {
    // XDG_DATA_HOME is relative in both rounds, and HOME is first empty, then relative. Neither
    // may be used, as the marker would then move with the folder the app was started in.
    const auto relative = make_app(platform::Environment::of({{"HOME", home}, {"XDG_DATA_HOME", "data"}}));
    EXPECT_EQ(marker(relative), std::nullopt) << home;
  }
}

TEST_F(LidHold, RecoverUndoesWhatAnEarlierRunLeftBehind) {
  struct Case {
    const char* name;
    bool marker;
    const char* sleep_disabled;
    bool refuses;
    const char* sleep_after;
    bool marker_after;
  };
  // The marker is the only proof that we turned sleep off. Without it a "1" is someone else's
  // choice and stays; with it, sudo runs only if sleep is still off.
  const Case cases[] = {
      {"no marker: sleep left as found", false, "1", false, "1", false},
      {"marker, sleep off: turned back on, marker removed", true, "1", false, "0", false},
      {"marker, sleep off, sudo refuses: the marker waits for the next start", true, "1", true, "1", true},
      {"marker, sleep already on: only the marker goes", true, "0", false, "0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // Built again for each row, because SetUp has just made a new temporary folder.
    const auto app = make_app(platform::Environment::of({{"XDG_DATA_HOME", (dir_ / "data").string()}}));
    // Points marked() at the path recover works out from the app.
    marker_ = dir_ / "data" / APP_ID / "closed-display";
    if (c.marker) {
      fs::create_directories(marker_.parent_path());
      std::ofstream(marker_).flush();
    }
    set_state(c.sleep_disabled);
    if (c.refuses) touch("sudo-refuses");
    recover(app, system_);
    EXPECT_EQ(state(), c.sleep_after);
    EXPECT_EQ(marked(), c.marker_after);
    if (std::string(c.sleep_disabled) == "0" || !c.marker) {
      EXPECT_TRUE(sudo_runs().empty());
    }
  }
}

// A marker found in a folder that is not ours was not left by us: neither sudo nor the marker is
// touched, and the start-up says so.
TEST_F(LidHold, RecoverLeavesAMarkerInAFolderNotOursAlone) {
  const auto app = make_app(platform::Environment::of({{"XDG_DATA_HOME", (dir_ / "data").string()}}));
  fs::create_directories(dir_ / "data");
  fs::create_directory(dir_ / "elsewhere");
  std::ofstream(dir_ / "elsewhere" / "closed-display").flush();
  // The link takes the place of the app's own data folder. Its target belongs to us and holds a
  // marker, so only the check for a link can stop recover.
  fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "data" / APP_ID);
  // With sleep off, a recover that believed the marker would show up in both the setting and the
  // sudo log.
  set_state("1");
  ::testing::internal::CaptureStderr();
  recover(app, system_);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[lid] left the marker alone: " + (dir_ / "data" / APP_ID).string() + " is a link, not a folder\n");
  EXPECT_EQ(state(), "1");
  EXPECT_TRUE(sudo_runs().empty());
  EXPECT_TRUE(fs::exists(dir_ / "elsewhere" / "closed-display"));
}

TEST_F(LidHold, RecoverWithoutADataFolderDoesNothing) {
  // Sleep is off, so a restore made without a marker path would be visible.
  set_state("1");
  recover(make_app(platform::Environment::of({})), system_);
  EXPECT_EQ(state(), "1");
  EXPECT_TRUE(sudo_runs().empty());
}

TEST(LidSystem, TheDefaultsAreThisSystemsAndRegisteredOnce) {
  auto app = make_app(platform::Environment::of({{"HOME", "/home/tester"}}));
  const System& registered = system(app);
  // The reference is the table stored in the app's state, not a copy, and a second call returns
  // the same one.
  EXPECT_EQ(&registered, app.state<System>().get());
  EXPECT_EQ(&system(app), &registered);

  const auto self = fs::read_symlink("/proc/self/exe");
  // The helper is looked for next to the running executable, which here is the test binary.
  EXPECT_EQ(registered.caffeinate, (self.parent_path() / "vemlo-keep-awake").string());
  EXPECT_EQ(registered.pkgutil, "/usr/sbin/pkgutil");
  EXPECT_EQ(registered.sudo, "/usr/bin/sudo");
  EXPECT_EQ(registered.pmset, "/usr/bin/pmset");
  EXPECT_EQ(registered.sh, "/bin/sh");
  EXPECT_EQ(registered.wait_limit, milliseconds(5000));
  EXPECT_TRUE(registered.watch);
  EXPECT_EQ(registered.clock, &support::real_clock());

  const auto now = std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  const auto wall = static_cast<std::int64_t>(registered.wall_ms());
  // Both readings are milliseconds since the epoch; five seconds leave room for a slow machine yet
  // still catch a wrong unit or a steady clock.
  EXPECT_LT(std::abs(wall - now.count()), 5000);

  auto& power = platform::fake::of(app).power();
  EXPECT_FALSE(flag(registered, "AppleClamshellState"));
  power.set_lid_closed(true);
  EXPECT_TRUE(flag(registered, "AppleClamshellState"));
  EXPECT_FALSE(flag(registered, "SleepDisabled"));  // no such setting here
}

TEST(LidSystem, ARegisteredTableIsUsedAsItIs) {
  auto app = make_app(platform::Environment::of({}));
  System mine;
  mine.sudo = "/nowhere/sudo";
  // Registered before the first system() call, which must then find this table and not put its
  // defaults over it.
  app.manage(std::make_shared<System>(mine));
  EXPECT_EQ(system(app).sudo, "/nowhere/sudo");
}

// The table lives in the app's state; holding the app from it would keep the app alive for ever.
TEST(LidSystem, TheLidReadingDoesNotKeepTheAppAlive) {
  // Copied out of the table so that it outlives the app, which ends with the block below.
  std::function<bool(const std::string&)> root;
  {
    auto app = make_app(platform::Environment::of({}));
    platform::fake::of(app).power().set_lid_closed(true);
    root = system(app).root;
    ASSERT_TRUE(root("AppleClamshellState"));
  }
  // The lid was closed when the app went away, so a reading that kept the app alive would still
  // say true.
  EXPECT_FALSE(root("AppleClamshellState"));
}

}  // namespace
}  // namespace vemlo::menubar::lid
