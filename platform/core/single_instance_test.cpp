/*
 * Tests three things: the wire format of a handover, the guard that lets one launch listen on a
 * Unix socket while later ones pass it their folder and arguments, and the choice of the socket's
 * path. A typical guard test acquires a path in a temporary folder, lets an Inbox serve the
 * returned listener, then acquires the same path again to play a second launch. Handovers arrive
 * on a listener thread, so tests that expect one call wait_for before they read the inbox. Tests
 * that need another user's files skip themselves when ownership cannot be changed.
 */
#include "single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "single_instance_testing.hpp"

namespace platform::single_instance {
namespace {

using testing::bind_socket;
using testing::connect_to;
using testing::Inbox;
using testing::TempDir;

// Uses lstat, so a link counts as present even when its target is missing. A failure of lstat of
// whatever kind reads as absent.
bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// What a launch printed on stderr.
template <typename Launch>
std::string stderr_of(Launch launch) {
  ::testing::internal::CaptureStderr();
  // googletest allows one stderr capture at a time, so `launch` must not start its own. The
  // capture covers the whole process, other threads included.
  launch();
  return ::testing::internal::GetCapturedStderr();
}

TEST(Handover, EncodesAndDecodesTheWireFormat) {
  std::string wire = encode("/home/u", {"/usr/bin/vemlo-desktop", "--background", ""});
  // The length is given because the literal holds NUL bytes: 7 for the folder, 2 NULs, 22 for the
  // program, 1 NUL, 12 for the flag and 1 NUL make 45. The empty last argument shows only as that
  // final NUL.
  EXPECT_EQ(wire, std::string("/home/u\0\0/usr/bin/vemlo-desktop\0--background\0", 45));
  auto back = decode(wire);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->cwd, "/home/u");
  EXPECT_EQ(back->args, (std::vector<std::string>{"/usr/bin/vemlo-desktop", "--background", ""}));
}

TEST(Handover, TheFolderIsMadeValidUtf8AndArgumentsKeepTheirBytes) {
  std::string wire = encode("/tmp/caf\xe9", {"prog", "\xff\xfe"});
  auto back = decode(wire);
  ASSERT_TRUE(back);
  // The lone byte E9 is not valid UTF-8, so it is replaced by U+FFFD, whose UTF-8 bytes are EF BF
  // BD.
  EXPECT_EQ(back->cwd, "/tmp/caf\xEF\xBF\xBD");
  EXPECT_EQ(back->args[1], "\xff\xfe");
}

TEST(Handover, MalformedInputIsNotAHandover) {
  EXPECT_FALSE(decode(""));
  // 7 + 1 + 4 = 12 bytes with a single NUL after the folder; without the double NUL there is no
  // end of the folder to find.
  EXPECT_FALSE(decode(std::string("/home/u\0prog", 12)));
  // Folder and double NUL with nothing behind them: a valid handover whose argument list is empty,
  // not one holding an empty string.
  auto no_args = decode(std::string("/x\0\0", 4));
  ASSERT_TRUE(no_args);
  EXPECT_TRUE(no_args->args.empty());
}

TEST(Guard, TheFirstLaunchListensAndASecondHandsOver) {
  TempDir dir;
  std::string path = dir.file("app_si.sock");
  auto first = acquire(path, "/one", {"prog"});
  ASSERT_EQ(first.outcome, Outcome::First);
  struct stat info {};
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  // The mask drops the file type bits. Mode 0600 leaves the socket to its owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  Inbox inbox;
  inbox.serve(*first.listener);
  auto second = acquire(path, "/two", {"prog", "--background"});
  EXPECT_EQ(second.outcome, Outcome::HandedOver);
  EXPECT_EQ(second.listener, nullptr);
  // An assertion rather than an expectation: after a timeout got[0] would not exist.
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.got[0].cwd, "/two");
  EXPECT_EQ(inbox.got[0].args, (std::vector<std::string>{"prog", "--background"}));
}

TEST(Guard, AStaleSocketIsReplaced) {
  TempDir dir;
  std::string path = dir.file("app_si.sock");
  ::close(bind_socket(path));  // what an instance that crashed leaves: a socket file that refuses connections
  auto next = acquire(path, "/", {"prog"});
  EXPECT_EQ(next.outcome, Outcome::First);
  ASSERT_NE(next.listener, nullptr);
  // Nobody has called serve on `next`, yet this launch counts as handed over: the new socket takes
  // connections as soon as acquire has returned it.
  EXPECT_EQ(acquire(path, "/", {"prog"}).outcome, Outcome::HandedOver);
}

TEST(Guard, SomethingElseAtThePathIsNeitherTrustedNorRemoved) {
  TempDir dir;
  std::string path = dir.file("app_si.sock");
  std::ofstream(path) << "not a socket";
  auto launch = acquire(path, "/", {"prog"});
  EXPECT_EQ(launch.outcome, Outcome::Unguarded);
  struct stat info {};
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);
  // Still a regular file, so the guard neither removed it nor bound a socket in its place.
  EXPECT_TRUE(S_ISREG(info.st_mode));
}

TEST(Guard, ConcurrentLaunchesMakeExactlyOneFirst) {
  TempDir dir;
  std::string path = dir.file("app_si.sock");
  constexpr int kLaunches = 8;
  // Sized up front so that each thread writes an element of its own and the vector never moves. It
  // also keeps the first launch's listener alive: dropped at the end of its thread, it would
  // release the socket and a slower launch could become first as well.
  std::vector<Acquired> outcomes(kLaunches);
  std::vector<std::thread> launches;
  for (int i = 0; i < kLaunches; ++i) {
    launches.emplace_back([&, i] { outcomes[i] = acquire(path, "/", {"prog", std::to_string(i)}); });
  }
  for (auto& t : launches) t.join();
  int firsts = 0, handed = 0;
  for (auto& o : outcomes) {
    firsts += o.outcome == Outcome::First;
    handed += o.outcome == Outcome::HandedOver;
  }
  EXPECT_EQ(firsts, 1);
  // 1 first and 7 handed over account for all 8 launches, so none ended up unguarded.
  EXPECT_EQ(handed, kLaunches - 1);
}

TEST(Guard, OversizedHandoversAreDropped) {
  TempDir dir;
  std::string path = dir.file("app_si.sock");
  auto first = acquire(path, "/", {"prog"});
  ASSERT_EQ(first.outcome, Outcome::First);
  Inbox inbox;
  inbox.serve(*first.listener);

  int fd = connect_to(path);
  ASSERT_GE(fd, 0);
  // One argument of 71680 bytes; with the folder and the double NUL the message is 71683 bytes
  // long. It goes out over a raw socket, with MSG_NOSIGNAL so that a listener hanging up early
  // cannot end the test process with SIGPIPE.
  std::string huge = encode("/", {std::string(70 * 1024, 'x')});
  ::send(fd, huge.data(), huge.size(), MSG_NOSIGNAL);
  ::close(fd);
  // A good one afterwards still gets through, so the listener survived.
  EXPECT_EQ(acquire(path, "/after", {"prog"}).outcome, Outcome::HandedOver);
  ASSERT_TRUE(inbox.wait_for(1));
  // wait_for is content with one or more, so the exact count is what shows that the huge handover
  // was not delivered too.
  EXPECT_EQ(inbox.got.size(), 1u);
  EXPECT_EQ(inbox.got[0].cwd, "/after");
}

TEST(Guard, HandoversOneAfterAnotherArriveInOrder) {
  TempDir dir;
  std::string path = dir.file("app_si.sock");
  // Declared before `first`, the inbox is destroyed after the listener whose callback points at
  // it.
  Inbox inbox;
  auto first = acquire(path, "/", {"prog"});
  ASSERT_EQ(first.outcome, Outcome::First);
  inbox.serve(*first.listener);
  // Each acquire returns before the next one starts, so the sending order is fixed from "/0" to
  // "/4".
  for (int i = 0; i < 5; ++i) EXPECT_EQ(acquire(path, "/" + std::to_string(i), {"prog"}).outcome, Outcome::HandedOver);
  ASSERT_TRUE(inbox.wait_for(5));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(inbox.got[i].cwd, "/" + std::to_string(i));
}

TEST(Guard, EachDiagnosticIsOneLineSayingWhatTheLaunchDoesNext) {
  TempDir dir;
  std::string path = dir.file("app_si.sock");
  std::string lock = dir.file("app_si.lock");
  ASSERT_EQ(::mkdir(lock.c_str(), 0700), 0);  // the lock cannot be taken: launches go on without it
  // The part both launches print; what follows the semicolon depends on whether the launch becomes
  // the first or hands over.
  std::string no_lock = "[single-instance] couldn't open " + lock + ": Is a directory; ";

  Inbox inbox;
  // Lives outside the lambda so that the listener survives the capture and is there for the second
  // launch.
  Acquired first{};
  EXPECT_EQ(stderr_of([&] { first = acquire(path, "/", {"prog"}); }), no_lock + "going on as the first instance\n");
  ASSERT_EQ(first.outcome, Outcome::First);
  inbox.serve(*first.listener);

  Acquired second{};
  EXPECT_EQ(stderr_of([&] { second = acquire(path, "/two", {"prog"}); }),
            no_lock + "handing over to the running instance\n");
  EXPECT_EQ(second.outcome, Outcome::HandedOver);
  ASSERT_TRUE(inbox.wait_for(1));

  // A fresh folder without the blocked lock, so that the only thing to report is the file at the
  // socket's path.
  TempDir other;
  std::string taken = other.file("app_si.sock");
  std::ofstream(taken) << "not a socket";
  Acquired third{};
  EXPECT_EQ(stderr_of([&] { third = acquire(taken, "/", {"prog"}); }),
            "[single-instance] going on unguarded: " + taken + " is not a socket of ours\n");
  EXPECT_EQ(third.outcome, Outcome::Unguarded);

  // Without a problem, neither the first nor a second launch says anything.
  TempDir quiet;
  Inbox quiet_inbox;
  Acquired quiet_first{};
  EXPECT_EQ(stderr_of([&] { quiet_first = acquire(quiet.file("app_si.sock"), "/", {"prog"}); }), "");
  ASSERT_EQ(quiet_first.outcome, Outcome::First);
  quiet_inbox.serve(*quiet_first.listener);
  EXPECT_EQ(stderr_of([&] { acquire(quiet.file("app_si.sock"), "/", {"prog"}); }), "");
  // The launch above discards its outcome; this wait shows that it stayed silent because it got
  // through, not because it did nothing.
  EXPECT_TRUE(quiet_inbox.wait_for(1));
}

TEST(Guard, AnInstanceThatEndsNormallyRemovesItsSocketAndLock) {
  TempDir dir;
  std::string path = dir.file("app_si.sock");
  std::string lock = dir.file("app_si.lock");
  Inbox inbox;
  auto first = acquire(path, "/", {"prog"});
  ASSERT_EQ(first.outcome, Outcome::First);
  inbox.serve(*first.listener);
  EXPECT_TRUE(exists(path));
  EXPECT_TRUE(exists(lock));

  first.listener->release();
  EXPECT_FALSE(exists(path));
  EXPECT_FALSE(exists(lock));
  first.listener->release();  // a second call changes nothing

  // `first` still exists here, but after its release the path is free, so this launch becomes the
  // first instead of handing over.
  auto next = acquire(path, "/next", {"prog"});
  EXPECT_EQ(next.outcome, Outcome::First);
  next.listener.reset();  // the destructor releases too
  EXPECT_FALSE(exists(path));
  EXPECT_FALSE(exists(lock));
  // The "/next" launch never reached the released listener.
  EXPECT_TRUE(inbox.got.empty());
}

TEST(Guard, ReleaseLeavesFilesThatAreNoLongerOurs) {
  TempDir dir;
  std::string path = dir.file("app_si.sock");
  std::string lock = dir.file("app_si.lock");
  Inbox inbox;
  auto earlier = acquire(path, "/", {"prog"});
  ASSERT_EQ(earlier.outcome, Outcome::First);
  // Our files were removed, and a later instance made its own at the same paths.
  ::unlink(path.c_str());
  ::unlink(lock.c_str());
  // With both files gone this launch finds nobody to hand over to, although `earlier` still holds
  // its open listener.
  auto later = acquire(path, "/", {"prog"});
  ASSERT_EQ(later.outcome, Outcome::First);
  inbox.serve(*later.listener);

  // Going by the path alone, this would delete the later instance's files; release has to tell
  // them from its own.
  earlier.listener->release();
  EXPECT_TRUE(exists(path));
  EXPECT_TRUE(exists(lock));
  // Only the later listener serves the inbox, so an arrival there proves that its socket still
  // works.
  EXPECT_EQ(acquire(path, "/after", {"prog"}).outcome, Outcome::HandedOver);
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.got[0].cwd, "/after");
}

TEST(SocketPath, DotsAndDashesOfTheIdentifierBecomeUnderscores) {
  EXPECT_EQ(socket_path("com.quenlark.vemlo-desktop", std::nullopt), "/tmp/com_quenlark_vemlo_desktop_si.sock");
}

TEST(SocketPath, TheRuntimeFolderIsUsedOnlyWhenItIsOursAndClosedToOthers) {
  TempDir dir;
  auto folder = [&](const std::string& name, mode_t mode) {
    std::string path = dir.file(name);
    EXPECT_EQ(::mkdir(path.c_str(), 0700), 0);
    // The umask cuts the mode given to mkdir but not the one given to chmod: under umask 022,
    // mkdir with 0770 would make a 0750 folder.
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
  };
  std::string ours = folder("run", 0700);
  std::string group_writable = folder("group", 0770);
  std::string readable = folder("readable", 0755);
  // The temporary folder's 20 characters, a slash and these 100 make 121, already past the 108
  // bytes a Unix socket address holds on Linux. The name itself is short enough for mkdir.
  std::string too_long = folder(std::string(100, 'd'), 0700);
  std::string file = dir.file("file");
  std::ofstream(file) << "";
  std::string link = dir.file("link");
  // The target is a folder that passes on its own, so the link is the only reason to refuse this
  // one.
  ASSERT_EQ(::symlink(ours.c_str(), link.c_str()), 0);

  const std::string name = "com_quenlark_vemlo_desktop_si.sock";
  const std::string fallback = "/tmp/" + name;
  // One value of the runtime folder and the path it must lead to. An unset or empty value falls
  // back silently; `reported` marks values that were given but cannot be used, which must be
  // explained on stderr.
  struct Case {
    const char* what;
    std::optional<std::string> runtime_dir;
    std::string expected;
    bool reported;
  };
  const Case cases[] = {
      {"unset", std::nullopt, fallback, false},
      {"empty", "", fallback, false},
      {"ours, closed to others", ours, ours + "/" + name, false},
      {"ours, with a trailing slash", ours + "/", ours + "/" + name, false},
      {"relative", "run/user/0", fallback, true},
      {"relative, with a line break", "run\nuser", fallback, true},
      {"group-writable", group_writable, fallback, true},
      {"readable by others", readable, fallback, true},
      {"missing", dir.file("missing"), fallback, true},
      {"a file", file, fallback, true},
      {"a link to a folder of ours", link, fallback, true},
      {"too long for a socket address", too_long, fallback, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path;
    std::string said = stderr_of([&] { path = socket_path("com.quenlark.vemlo.desktop", c.runtime_dir); });
    EXPECT_EQ(path, c.expected);
    if (c.reported) {
      // rfind with position 0 can match only at the start, which makes this a test of the prefix.
      EXPECT_EQ(said.rfind("[single-instance] XDG_RUNTIME_DIR ", 0), 0u) << said;
      EXPECT_TRUE(said.ends_with("; keeping the socket in /tmp\n")) << said;
      // The ending checked above already holds one line break, so the value "run\nuser" must not
      // reach the output with its own break intact.
      EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    } else {
      EXPECT_EQ(said, "");
    }
  }
}

// Files of another user: only root can make them.
constexpr uid_t kAnotherUser = 4242;

// lchown changes a link itself, not its target, which matters for links that point nowhere.
// Callers skip their test when this returns false.
bool give_away(const std::string& path) { return ::lchown(path.c_str(), kAnotherUser, kAnotherUser) == 0; }

TEST(SocketPath, ARuntimeFolderOfAnotherUserIsNotUsed) {
  TempDir dir;
  std::string theirs = dir.file("theirs");
  // Mode 0700 would be accepted, which leaves the owner as the only reason to refuse the folder.
  ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
  if (!give_away(theirs)) GTEST_SKIP() << "needs root to make another user's folder";
  std::string path;
  std::string said = stderr_of([&] { path = socket_path("app", theirs); });
  EXPECT_EQ(path, "/tmp/app_si.sock");
  EXPECT_NE(said.find("belongs to another user"), std::string::npos) << said;
}

// An identifier of this test alone, whose files at the well-known /tmp path go away afterwards.
class WellKnownPath {
 public:
  // The process id keeps parallel test runs apart, the counter the objects within one run. For
  // process 4711 the first identifier ends in ".4711.0" and its socket is
  // /tmp/com_quenlark_vemlo_test_4711_0_si.sock.
  WellKnownPath() {
    static std::atomic<int> next = 0;
    identifier_ = "com.quenlark.vemlo-test." + std::to_string(::getpid()) + "." + std::to_string(next++);
    socket_ = socket_path(identifier_, std::nullopt);
    // Swaps the ending ".sock" for ".lock", the name the guard gives the lock beside its socket.
    lock_ = socket_.substr(0, socket_.size() - std::string(".sock").size()) + ".lock";
  }
  // Runs on a skipped test too. Files that are already gone do no harm, as the results of unlink
  // are ignored.
  ~WellKnownPath() {
    ::unlink(socket_.c_str());
    ::unlink(lock_.c_str());
  }
  const std::string& identifier() const { return identifier_; }
  const std::string& socket() const { return socket_; }
  const std::string& lock() const { return lock_; }

 private:
  std::string identifier_, socket_, lock_;
};

TEST(OtherUser, WhatAnotherUserLeavesAtTheTmpPathNoLongerSwitchesTheGuardOff) {
  // `make` puts one kind of obstacle at the path it is given.
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
  };
  const Case cases[] = {
      {"a file", [](const std::string& path) { std::ofstream(path) << "x"; }},
      {"a link", [](const std::string& path) { EXPECT_EQ(::symlink("/nonexistent", path.c_str()), 0); }},
      {"a socket", [](const std::string& path) { ::close(bind_socket(path)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WellKnownPath well;
    c.make(well.socket());
    // The lock path is taken as well, so both of the guard's files belong to the other user.
    std::ofstream(well.lock()) << "";
    if (!give_away(well.socket()) || !give_away(well.lock())) GTEST_SKIP() << "needs root to make another user's files";
    // Without a runtime folder the guard is still switched off: the files really are in the way.
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(acquire(well.socket(), "/", {"prog"}).outcome, Outcome::Unguarded);
    ::testing::internal::GetCapturedStderr();

    // mkdtemp makes the folder with mode 0700 and our ownership, so socket_path accepts it.
    TempDir runtime;
    std::string path = socket_path(well.identifier(), runtime.path());
    // The file name stays the same; only the folder differs, which takes the guard away from the
    // files in /tmp.
    EXPECT_EQ(path, runtime.file(std::filesystem::path(well.socket()).filename()));
    Inbox inbox;
    auto first = acquire(path, "/", {"prog"});
    ASSERT_EQ(first.outcome, Outcome::First);
    inbox.serve(*first.listener);
    EXPECT_EQ(acquire(path, "/second", {"prog"}).outcome, Outcome::HandedOver);
    ASSERT_TRUE(inbox.wait_for(1));
    EXPECT_EQ(inbox.got[0].cwd, "/second");
  }
}

}  // namespace
}  // namespace platform::single_instance
