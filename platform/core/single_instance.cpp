#include "single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "support/text.hpp"

namespace platform::single_instance {

namespace {

constexpr std::size_t kMaxHandover = 64 * 1024;
constexpr auto kReadLimit = std::chrono::seconds(1);
constexpr auto kLockWait = std::chrono::seconds(5);

void diagnostic(const std::string& what) {
  std::fprintf(stderr, "[single-instance] %s; going on as the first instance\n", what.c_str());
}

std::string os_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

std::string lock_path(const std::string& socket_path) {
  const std::string suffix = ".sock";
  if (socket_path.size() > suffix.size() &&
      socket_path.compare(socket_path.size() - suffix.size(), suffix.size(), suffix) == 0) {
    return socket_path.substr(0, socket_path.size() - suffix.size()) + ".lock";
  }
  return socket_path + ".lock";
}

bool fill_address(sockaddr_un& address, const std::string& path) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t size = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return false;
  return cred.uid == geteuid();
}

// Held while deciding who is first.
class LockFile {
 public:
  explicit LockFile(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      error_ = os_error(("couldn't open " + path).c_str());
      return;
    }
    struct stat info {};
    if (fstat(fd_, &info) != 0 || info.st_uid != geteuid() || !S_ISREG(info.st_mode)) {
      error_ = path + " is not a file of ours";
      return;
    }
    auto deadline = std::chrono::steady_clock::now() + kLockWait;
    while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) {
        error_ = os_error(("couldn't lock " + path).c_str());
        return;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        error_ = path + " stayed locked";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    locked_ = true;
  }
  ~LockFile() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  bool locked() const { return locked_; }
  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  bool locked_ = false;
  std::string error_;
};

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

enum class Reach { HandedOver, Nobody, Failed };

Reach hand_over(const std::string& path, std::string_view payload, std::string& why) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return Reach::Nobody;
    why = os_error(("couldn't look at " + path).c_str());
    return Reach::Failed;
  }
  if (!S_ISSOCK(info.st_mode) || info.st_uid != geteuid()) {
    why = path + " is not a socket of ours";
    return Reach::Failed;
  }
  sockaddr_un address{};
  if (!fill_address(address, path)) {
    why = path + " is too long for a socket path";
    return Reach::Failed;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    why = os_error("couldn't make a socket");
    return Reach::Failed;
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    int error = errno;
    ::close(fd);
    if (error == ECONNREFUSED || error == ENOENT) return Reach::Nobody;
    errno = error;
    why = os_error(("couldn't connect to " + path).c_str());
    return Reach::Failed;
  }
  if (!peer_is_us(fd)) {
    ::close(fd);
    why = path + " is served by another user";
    return Reach::Failed;
  }
  timeval limit{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  bool sent = send_all(fd, payload);
  ::close(fd);
  if (!sent) {
    why = os_error(("couldn't write to " + path).c_str());
    return Reach::Failed;
  }
  return Reach::HandedOver;
}

std::unique_ptr<Listener> listen_at(const std::string& path, std::string& why) {
  sockaddr_un address{};
  if (!fill_address(address, path)) {
    why = path + " is too long for a socket path";
    return nullptr;
  }
  // A stale socket of ours from an instance that ended.
  struct stat info {};
  if (lstat(path.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode) || info.st_uid != geteuid()) {
      why = path + " is not a socket of ours";
      return nullptr;
    }
    ::unlink(path.c_str());
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    why = os_error("couldn't make a socket");
    return nullptr;
  }
  mode_t previous = ::umask(0177);
  int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::umask(previous);
  if (bound != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 16) != 0) {
    why = os_error(("couldn't listen on " + path).c_str());
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<Listener>(fd, path);
}

}  // namespace

std::string encode(std::string_view cwd, const std::vector<std::string>& args) {
  std::string out = support::text::lossy_utf8(cwd);
  out.append(2, '\0');
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out.push_back('\0');
    out += args[i];
  }
  return out;
}

std::optional<Handover> decode(std::string_view bytes) {
  auto split = bytes.find(std::string_view("\0\0", 2));
  if (split == std::string_view::npos) return std::nullopt;
  Handover handover{std::string(bytes.substr(0, split)), {}};
  std::string_view rest = bytes.substr(split + 2);
  if (rest.empty()) return handover;
  while (true) {
    auto nul = rest.find('\0');
    handover.args.emplace_back(rest.substr(0, nul));
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  return handover;
}

Listener::Listener(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<Handover> Listener::read_one(int connection) {
  if (!peer_is_us(connection)) return std::nullopt;
  std::string bytes;
  char buffer[4096];
  auto deadline = std::chrono::steady_clock::now() + kReadLimit;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd waiting{connection, POLLIN, 0};
    int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
    if (bytes.size() > kMaxHandover) return std::nullopt;
  }
  return decode(bytes);
}

void Listener::serve(std::function<void(Handover)> on_handover) {
  int fd = fd_;
  std::thread([fd, on_handover = std::move(on_handover)] {
    while (true) {
      int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) {
        if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) {
          if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(std::chrono::milliseconds(100));
          continue;
        }
        return;  // the socket was closed
      }
      auto handover = read_one(connection);
      ::close(connection);
      if (handover) on_handover(std::move(*handover));
    }
  }).detach();
}

Acquired acquire(const std::string& socket_path, std::string_view cwd, const std::vector<std::string>& args) {
  LockFile lock(lock_path(socket_path));
  if (!lock.locked()) diagnostic(lock.error());  // go on unlocked: worse, but not fatal

  std::string why;
  switch (hand_over(socket_path, encode(cwd, args), why)) {
    case Reach::HandedOver:
      return {Outcome::HandedOver, nullptr};
    case Reach::Failed:
      diagnostic(why);
      return {Outcome::Unguarded, nullptr};
    case Reach::Nobody:
      break;
  }
  auto listener = listen_at(socket_path, why);
  if (!listener) {
    diagnostic(why);
    return {Outcome::Unguarded, nullptr};
  }
  return {Outcome::First, std::move(listener)};
}

}  // namespace platform::single_instance
