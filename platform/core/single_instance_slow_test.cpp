#include "single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

namespace platform::single_instance {
namespace {

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/vemlo-si-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Collects hand-overs from a listener thread.
struct Inbox {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Handover> got;

  void serve(Listener& listener) {
    listener.serve([this](Handover h) {
      std::lock_guard lock(mu);
      got.push_back(std::move(h));
      cv.notify_all();
    });
  }
  bool wait_for(size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(5), [&] { return got.size() >= n; });
  }
};

int connect_to(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(GuardSlow, APeerThatNeverClosesIsCutOffAfterOneSecond) {
  TempDir dir;
  std::string path = dir.file("app_si.sock");
  auto first = acquire(path, "/", {"prog"});
  ASSERT_EQ(first.outcome, Outcome::First);
  Inbox inbox;
  inbox.serve(*first.listener);

  int stuck = connect_to(path);
  ASSERT_GE(stuck, 0);
  std::string partial = encode("/stuck", {"prog"});
  ::send(stuck, partial.data(), partial.size(), MSG_NOSIGNAL);  // and never closes
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(acquire(path, "/next", {"prog"}).outcome, Outcome::HandedOver);
  ASSERT_TRUE(inbox.wait_for(1));
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(inbox.got[0].cwd, "/next");
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  EXPECT_LT(waited, std::chrono::seconds(4));
  ::close(stuck);
}

}  // namespace
}  // namespace platform::single_instance
