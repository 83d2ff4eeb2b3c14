/*
 * Exercises the time limits on both sides of a hand-over, over real sockets. The first two tests
 * run a first instance that delivers into an inbox, then keep unfinished or silent connections
 * open while another launch goes through `acquire`. The last one swaps the sides: a bare socket
 * that nobody accepts on plays the instance, and the launch has to give up by itself.
 */
#include "single_instance.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "single_instance_testing.hpp"

namespace platform::single_instance {
namespace {

using testing::address_of;
using testing::bind_socket;
using testing::connect_to;
using testing::Inbox;
using testing::TempDir;

TEST(GuardSlow, APeerThatNeverClosesIsCutOffAfterOneSecondWithoutHoldingUpOthers) {
  TempDir dir;
  std::string path = dir.file("app_si.sock");
  Inbox inbox;
  auto first = acquire(path, "/", {"prog"});
  ASSERT_EQ(first.outcome, Outcome::First);
  inbox.serve(*first.listener);

  auto started = std::chrono::steady_clock::now();
  int stuck = connect_to(path);
  ASSERT_GE(stuck, 0);
  // Complete in content: only the missing end of stream holds it back, since the listener decodes
  // a connection once `recv` returns 0.
  std::string partial = encode("/stuck", {"prog"});
  ::send(stuck, partial.data(), partial.size(), MSG_NOSIGNAL);  // and never closes
  EXPECT_EQ(acquire(path, "/next", {"prog"}).outcome, Outcome::HandedOver);
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.got[0].cwd, "/next");

  // The listener hangs up on the stuck peer once its second is over, and drops what it sent.
  pollfd hung_up{stuck, POLLIN, 0};
  ASSERT_EQ(::poll(&hung_up, 1, 5000), 1);
  char byte;
  EXPECT_LE(::recv(stuck, &byte, 1, 0), 0);
  auto cut_off = std::chrono::steady_clock::now() - started;
  EXPECT_GE(cut_off, std::chrono::milliseconds(900));
  EXPECT_LT(cut_off, std::chrono::seconds(4));
  EXPECT_EQ(inbox.got.size(), 1u);
  ::close(stuck);
}

TEST(GuardSlow, SixtyIdleConnectionsDoNotHoldUpAHandover) {
  TempDir dir;
  std::string path = dir.file("app_si.sock");
  Inbox inbox;
  auto first = acquire(path, "/", {"prog"});
  ASSERT_EQ(first.outcome, Outcome::First);
  inbox.serve(*first.listener);

  // Idle clients that connect (blocking, as a careless client does) and then send nothing.
  constexpr int kIdle = 60;
  std::vector<int> idle(kIdle, -1);
  std::atomic<int> connected = 0;
  std::vector<std::thread> clients;
  for (int i = 0; i < kIdle; ++i) {
    clients.emplace_back([&, i] {
      idle[i] = connect_to(path);
      ++connected;
    });
  }
  auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (connected < kIdle && std::chrono::steady_clock::now() < settle) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // With this launch there are at most 61 connections, under the listener's 64 places, so nobody
  // has to be evicted. Waited out one after another at 1 s each, the idle ones could take 60 s;
  // the 3 s bound rules that out.
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(acquire(path, "/real", {"prog"}).outcome, Outcome::HandedOver);
  bool arrived = inbox.wait_for(1);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  EXPECT_TRUE(arrived);
  if (arrived) {
    EXPECT_EQ(inbox.got[0].cwd, "/real");
  }

  first.listener.reset();  // also turns away clients still waiting to connect
  // Each client writes its own slot of `idle`, so the slots are read only after the joins.
  for (auto& client : clients) client.join();
  for (int fd : idle) {
    if (fd >= 0) ::close(fd);
  }
}

TEST(GuardSlow, ALaunchGivesUpOnAnInstanceThatDoesNotTakeItsHandover) {
  struct Case {
    const char* what;
    bool backlog_full;
    std::size_t argument_size;
  };
  // The sizes pick where the launch gets stuck: 10 bytes are trivial to send, so the first case
  // stalls on connecting, while 4 << 20 is 4 MiB, more than a default socket buffer holds, so the
  // second stalls on writing.
  const Case cases[] = {
      {"it never accepts and its backlog is full", true, 10},
      {"it never reads", false, 4 << 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string path = dir.file("app_si.sock");
    int server = bind_socket(path, c.backlog_full ? 0 : 8);
    std::vector<int> queued;
    while (c.backlog_full && queued.size() < 100) {
      // Non-blocking, so that a full backlog shows as a failed connect instead of a wait.
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      sockaddr_un address = address_of(path);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        break;
      }
      queued.push_back(fd);
    }

    std::promise<Outcome> done;
    auto outcome = done.get_future();
    auto started = std::chrono::steady_clock::now();
    // On its own thread, so a launch that hangs fails the test after 10 s instead of blocking it.
    std::thread launch([&] {
      done.set_value(acquire(path, "/", {"prog", std::string(c.argument_size, 'x')}).outcome);
    });
    bool returned = outcome.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    auto waited = std::chrono::steady_clock::now() - started;
    ::close(server);  // frees a launch that is still stuck
    launch.join();
    for (int fd : queued) ::close(fd);

    // Asserted only after the join: a failed ASSERT returns at once, and destroying a joinable
    // thread ends the process.
    ASSERT_TRUE(returned);
    EXPECT_EQ(outcome.get(), Outcome::Unguarded);
    EXPECT_LT(waited, std::chrono::seconds(6));
  }
}

}  // namespace
}  // namespace platform::single_instance
