// Hostile neighbours on the single-instance socket. A flood of our own user's idle, garbage and
// oversized connections, kept up while real launches hand over: every hand-over still arrives (and
// nothing else does), and the listener keeps no descriptor once the flood is gone. Then, as far as
// root can play another user: a peer of another user is not served, and a launch does not hand over
// to another user's listener.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "single_instance.hpp"
#include "single_instance_testing.hpp"

namespace platform::single_instance {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::address_of;
using testing::Inbox;
using testing::TempDir;

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// A non-blocking connect; -1 when the backlog is full or the socket is gone.
int try_connect(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un address = address_of(path);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the listener has hung up on `fd`.
bool hung_up(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  char byte;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

struct Kinds {
  const char* name;
  int idle;  // idle peers kept connected
  bool noise, oversized;
};

struct Flood {
  std::atomic<bool> going = true;
  std::atomic<long> connections = 0;
  std::vector<std::thread> threads;

  Flood(const std::string& path, const Kinds& kinds) {
    // Idle peers that connect and say nothing; each one cut off is replaced at once.
    if (kinds.idle > 0)
      threads.emplace_back([this, path, wanted = kinds.idle] {
        std::vector<int> idle;
        while (going) {
          for (int& fd : idle) {
            if (fd >= 0 && hung_up(fd)) {
              ::close(fd);
              fd = -1;
            }
          }
          std::erase(idle, -1);
          while (int(idle.size()) < wanted) {
            int fd = try_connect(path);
            if (fd < 0) break;
            idle.push_back(fd);
            ++connections;
          }
          std::this_thread::sleep_for(5ms);
        }
        for (int fd : idle) ::close(fd);
      });
    // Peers that send noise (never a hand-over: no pair of NUL bytes) or far more than 64 KiB.
    for (bool oversized : {false, true}) {
      if (!(oversized ? kinds.oversized : kinds.noise)) continue;
      threads.emplace_back([this, path, oversized] {
        std::mt19937 random(oversized ? 2 : 1);
        std::string noise(oversized ? 1 << 20 : 4096, '\0');
        for (auto& c : noise) c = char(1 + random() % 255);
        while (going) {
          int fd = try_connect(path);
          if (fd < 0) {
            std::this_thread::sleep_for(2ms);
            continue;
          }
          ++connections;
          [[maybe_unused]] auto sent = ::send(fd, noise.data(), noise.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
          ::close(fd);
        }
      });
    }
  }
  ~Flood() { stop(); }
  void stop() {
    going = false;
    for (auto& t : threads) t.join();
    threads.clear();
  }
};

class FloodOf : public ::testing::TestWithParam<Kinds> {};

TEST_P(FloodOf, NeverStopsAHandover) {
  TempDir dir;
  const std::string path = dir.file("app_si.sock");
  Inbox inbox;
  auto first = acquire(path, "/", {"prog"});
  ASSERT_EQ(first.outcome, Outcome::First);
  inbox.serve(*first.listener);
  std::this_thread::sleep_for(100ms);
  const auto descriptors = open_descriptors();  // the listener's own: socket, its files, wake pipe

  Flood flood(path, GetParam());
  std::this_thread::sleep_for(500ms);  // the flood at full strength first
  constexpr int HANDOVERS = 5;
  auto slowest = Clock::duration::zero();
  for (int i = 0; i < HANDOVERS; ++i) {
    const std::string cwd = "/launch-" + std::to_string(i);
    const auto started = Clock::now();
    ::testing::internal::CaptureStderr();
    const auto outcome = acquire(path, cwd, {"prog", "--background"}).outcome;
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(outcome, Outcome::HandedOver) << "launch " << i << ": " << said;
    {
      std::unique_lock lock(inbox.mu);
      ASSERT_TRUE(inbox.cv.wait_for(lock, 10s, [&] { return inbox.got.size() >= std::size_t(i + 1); }))
          << "launch " << i << " never arrived";
      EXPECT_EQ(inbox.got.back().cwd, cwd);
    }
    slowest = std::max(slowest, Clock::now() - started);
  }
  flood.stop();
  std::printf("[hostile] %s: %ld flood connections; slowest of %d hand-overs %lld ms\n", GetParam().name,
              flood.connections.load(), HANDOVERS,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()));

  // Nothing but the real hand-overs came through, and the listener let go of every peer.
  std::this_thread::sleep_for(1500ms);
  {
    std::lock_guard lock(inbox.mu);
    EXPECT_EQ(inbox.got.size(), std::size_t(HANDOVERS));
  }
  const auto deadline = Clock::now() + 5s;
  while (open_descriptors() > descriptors && Clock::now() < deadline) std::this_thread::sleep_for(50ms);
  EXPECT_LE(open_descriptors(), descriptors);
}

// 300 idle peers re-connecting at once outnumber the listener's places (64) and its backlog (64): a
// launch still gets in, because a peer that has held its place past a moment gives it up.
INSTANTIATE_TEST_SUITE_P(Peers, FloodOf,
                         ::testing::Values(Kinds{"noise", 0, true, false}, Kinds{"oversized", 0, false, true},
                                           Kinds{"idle", 300, false, false}, Kinds{"all", 300, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Another user, played by a child of root that drops to this uid.
constexpr uid_t ANOTHER_USER = 4243;

bool become_another_user() {
  return ::setgroups(0, nullptr) == 0 && ::setgid(ANOTHER_USER) == 0 && ::setuid(ANOTHER_USER) == 0;
}

TEST(HostileNeighbours, PeersAndListenersOfAnotherUserAreNotTrusted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
  TempDir dir;
  ASSERT_EQ(::chown(dir.path().c_str(), ANOTHER_USER, ANOTHER_USER), 0);
  const std::string path = dir.file("app_si.sock");
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);

  // Their instance: listens, then counts what reaches it once we are done: only its own user's.
  pid_t theirs = ::fork();
  ASSERT_GE(theirs, 0);
  if (theirs == 0) {
    if (!become_another_user()) _exit(90);
    Inbox inbox;
    auto first = acquire(path, "/", {"prog"});
    if (first.outcome != Outcome::First) _exit(91);
    inbox.serve(*first.listener);
    char byte = 1;
    if (::write(ready[1], &byte, 1) != 1 || ::read(done[0], &byte, 1) != 1) _exit(92);
    // A launch of their own still hands over.
    if (acquire(path, "/their-own", {"prog"}).outcome != Outcome::HandedOver) _exit(93);
    if (!inbox.wait_for(1)) _exit(94);
    std::this_thread::sleep_for(1500ms);
    std::lock_guard lock(inbox.mu);
    if (inbox.got.size() != 1 || inbox.got[0].cwd != "/their-own") _exit(95);
    _exit(0);
  }
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);

  // Root may connect past the mode 0600, but it is not their user: what it sends is dropped.
  int fd = testing::connect_to(path);
  ASSERT_GE(fd, 0);
  const std::string handover = encode("/from-root", {"prog"});
  // The send fails when their listener has hung up on us already; either way nothing may arrive.
  [[maybe_unused]] auto sent = ::send(fd, handover.data(), handover.size(), MSG_NOSIGNAL);
  ::close(fd);
  // And our launch finds a socket that is not ours: it does not hand over to it, nor remove it.
  ::testing::internal::CaptureStderr();
  const auto ours = acquire(path, "/from-us", {"prog"});
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(ours.outcome, Outcome::HandedOver) << said;
  EXPECT_TRUE(std::filesystem::exists(path));

  ASSERT_EQ(::write(done[1], &byte, 1), 1);
  int status = 0;
  const auto deadline = Clock::now() + 20s;
  while (::waitpid(theirs, &status, WNOHANG) == 0) {
    if (Clock::now() >= deadline) {
      ::kill(theirs, SIGKILL);
      ::waitpid(theirs, &status, 0);
      FAIL() << "their instance never finished";
    }
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "their instance's verdict: " << status;
  for (int p : {ready[0], ready[1], done[0], done[1]}) ::close(p);
}

}  // namespace
}  // namespace platform::single_instance
