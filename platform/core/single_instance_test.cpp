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

TEST(Handover, EncodesAndDecodesTheWireFormat) {
  std::string wire = encode("/home/u", {"/usr/bin/vemlo-desktop", "--background", ""});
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
  EXPECT_EQ(back->cwd, "/tmp/caf\xEF\xBF\xBD");
  EXPECT_EQ(back->args[1], "\xff\xfe");
}

TEST(Handover, MalformedInputIsNotAHandover) {
  EXPECT_FALSE(decode(""));
  EXPECT_FALSE(decode(std::string("/home/u\0prog", 12)));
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
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  Inbox inbox;
  inbox.serve(*first.listener);
  auto second = acquire(path, "/two", {"prog", "--background"});
  EXPECT_EQ(second.outcome, Outcome::HandedOver);
  EXPECT_EQ(second.listener, nullptr);
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.got[0].cwd, "/two");
  EXPECT_EQ(inbox.got[0].args, (std::vector<std::string>{"prog", "--background"}));
}

TEST(Guard, AStaleSocketIsReplaced) {
  TempDir dir;
  std::string path = dir.file("app_si.sock");
  {
    auto ended = acquire(path, "/", {"prog"});
    ASSERT_EQ(ended.outcome, Outcome::First);
  }  // the instance ended: its socket file remains and refuses connections
  auto next = acquire(path, "/", {"prog"});
  EXPECT_EQ(next.outcome, Outcome::First);
  ASSERT_NE(next.listener, nullptr);
}

TEST(Guard, SomethingElseAtThePathIsNeitherTrustedNorRemoved) {
  TempDir dir;
  std::string path = dir.file("app_si.sock");
  std::ofstream(path) << "not a socket";
  auto launch = acquire(path, "/", {"prog"});
  EXPECT_EQ(launch.outcome, Outcome::Unguarded);
  struct stat info {};
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
}

TEST(Guard, ConcurrentLaunchesMakeExactlyOneFirst) {
  TempDir dir;
  std::string path = dir.file("app_si.sock");
  constexpr int kLaunches = 8;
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
  std::string huge = encode("/", {std::string(70 * 1024, 'x')});
  ::send(fd, huge.data(), huge.size(), MSG_NOSIGNAL);
  ::close(fd);
  // A good one afterwards still gets through, so the listener survived.
  EXPECT_EQ(acquire(path, "/after", {"prog"}).outcome, Outcome::HandedOver);
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.got.size(), 1u);
  EXPECT_EQ(inbox.got[0].cwd, "/after");
}

}  // namespace
}  // namespace platform::single_instance
