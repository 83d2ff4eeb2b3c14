/*
 * Decides whether a launch becomes the first instance or hands its working folder and arguments to
 * the one already listening on a Unix socket. acquire takes a lock file, tries to connect and
 * send, and binds the socket itself only when nobody is there. Holding the lock over both steps
 * keeps two launches from both finding nobody. When handing over or listening fails, the launch
 * goes on unguarded rather than not at all. The first instance's descriptors end up in a Listener,
 * and encode and decode are the two ends of the message format.
 */
#include "single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

#include "single_instance_internal.hpp"
#include "support/text.hpp"

namespace platform::single_instance {

using namespace internal;
using namespace std::chrono_literals;

namespace {

constexpr auto kConnectLimit = 2s;
constexpr auto kWriteLimit = 2s;
// Longer than a launch can hold the lock (connect and write limits), so waiting launches get their turn.
constexpr auto kLockWait = 5s;
// Room for a launch to wait its turn while peers that hold connections open are turned over: with a
// short queue they would take every place it frees before a launch's next try.
constexpr int kBacklog = 512;

const std::string kFallbackFolder = "/tmp";

// One line whatever the paths in it hold (they may come from the environment).
void diagnostic(std::string line) {
  // Only ASCII control bytes are replaced, so a newline in a path prints as "?" while UTF-8 bytes
  // stay as they are.
  auto control = [](unsigned char c) { return c < 0x20 || c == 0x7f; };
  std::replace_if(line.begin(), line.end(), control, '?');
  std::fprintf(stderr, "[single-instance] %s\n", line.c_str());
}

// Reads errno, so a caller that has to close a descriptor first saves errno and puts it back, as
// hand_over does.
std::string os_error(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

namespace internal {

int millis_left(Clock::time_point deadline) {
  // Rounding up turns 0.4 ms into 1, so 0 means that the deadline has been reached. A passed
  // deadline is clamped to 0 as well, since poll would take a negative number as waiting without
  // limit.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, 60'000));
}

// Tells whether the open descriptor and the name still lead to the same file, by device and inode.
// lstat keeps a link at the path from being followed to the file; a descriptor of -1 or a missing
// name gives false.
bool same_file(int fd, const std::string& path) {
  struct stat opened {};
  struct stat named {};
  if (fd < 0 || ::fstat(fd, &opened) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
  return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

bool lock_within(int fd, const std::string& path, Clock::time_point deadline, std::string& error) {
  // flock has no time limit of its own, so the lock is tried without blocking every 10 ms until
  // the deadline.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      error = os_error("couldn't lock " + path);
      return false;
    }
    if (Clock::now() > deadline) {
      error = path + " stayed locked";
      return false;
    }
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t size = sizeof cred;
  // The kernel supplies these credentials, so the other process can't choose what they say.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return false;
  return cred.uid == geteuid();
}

}  // namespace internal

namespace {

// Puts the lock beside the socket: "app_si.sock" gives "app_si.lock". A path without that ending,
// or made of nothing else, gets ".lock" appended.
std::string lock_path(const std::string& socket_path) {
  const std::string suffix = ".sock";
  if (socket_path.size() > suffix.size() &&
      socket_path.compare(socket_path.size() - suffix.size(), suffix.size(), suffix) == 0) {
    return socket_path.substr(0, socket_path.size() - suffix.size()) + ".lock";
  }
  return socket_path + ".lock";
}

// Strictly less, because the terminating NUL needs a place too: with the 108 bytes Linux gives
// sun_path, the longest path is 107 bytes.
bool fits_address(const std::string& path) { return path.size() < sizeof(sockaddr_un{}.sun_path); }

bool fill_address(sockaddr_un& address, const std::string& path) {
  // Zeroing first also supplies the NUL after the path, which memcpy below does not copy.
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (!fits_address(path)) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

// Why `folder` cannot hold the socket, or "" when it can: only a folder of ours that nobody else can
// reach keeps others from putting anything at the path.
std::string unusable_runtime_folder(const std::string& folder, const std::string& socket) {
  if (folder.empty() || folder.front() != '/') return "is not an absolute path";
  if (!fits_address(socket)) return "is too long for a socket path";
  struct stat info {};
  // lstat looks at the entry itself, so a link to a folder is refused by the next check.
  if (::lstat(folder.c_str(), &info) != 0) return std::string("cannot be looked at: ") + std::strerror(errno);
  if (!S_ISDIR(info.st_mode)) return "is not a folder";
  if (info.st_uid != geteuid()) return "belongs to another user";
  // Mode 0700 leaves 0 here and passes; 0750 leaves 050 and is refused.
  if ((info.st_mode & 077) != 0) return "is open to group or others";
  return "";
}

// Held while deciding who is first.
class LockFile {
 public:
  explicit LockFile(const std::string& path) {
    // One deadline covers every round of the loop, so a file that keeps being replaced can't hold
    // up the launch for longer.
    auto deadline = Clock::now() + kLockWait;
    while (true) {
      // O_NOFOLLOW makes a link at this name an error instead of creating or locking the file it
      // points to.
      fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd_ < 0) {
        error_ = os_error("couldn't open " + path);
        return;
      }
      struct stat info {};
      // Checked on the descriptor, so a swap of the name can't change the answer. The early
      // returns leave locked_ false and fd_ to the destructor.
      if (::fstat(fd_, &info) != 0 || info.st_uid != geteuid() || !S_ISREG(info.st_mode)) {
        error_ = path + " is not a file of ours";
        return;
      }
      if (!lock_within(fd_, path, deadline, error_)) return;
      // An ending instance may have removed the file while we waited; its lock guards nothing then.
      if (same_file(fd_, path)) {
        locked_ = true;
        return;
      }
      ::close(fd_);
      // Forgotten at once, or the return below would have the destructor close the same number a
      // second time.
      fd_ = -1;
      if (Clock::now() > deadline) {
        error_ = path + " stayed locked";
        return;
      }
    }
  }
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  bool locked() const { return locked_; }
  const std::string& error() const { return error_; }
  // Unlocks and hands over the descriptor of the file (-1 when it was not locked).
  int unlock() {
    if (!locked_) return -1;
    ::flock(fd_, LOCK_UN);
    locked_ = false;
    // Ownership moves to the caller: with fd_ back at -1, the destructor no longer closes the
    // file.
    return std::exchange(fd_, -1);
  }

 private:
  int fd_ = -1;
  bool locked_ = false;
  std::string error_;
};

bool send_all(int fd, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a peer that went away into an EPIPE error; otherwise SIGPIPE would end
    // the process by default.
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The deadline is looked at only when the socket is full, and a send that made progress goes
      // straight on.
      int left = millis_left(deadline);
      if (left == 0) {
        errno = ETIMEDOUT;
        return false;
      }
      pollfd writable{fd, POLLOUT, 0};
      // Whether poll saw room, timed out or was interrupted, the loop tries send again; a timeout
      // then shows up as no time left.
      if (::poll(&writable, 1, left) < 0 && errno != EINTR) return false;
      continue;
    }
    return false;
  }
  return true;
}

// Nobody means the path is free to take over. Failed means that it is unclear who is there, so the
// caller must not replace the socket.
enum class Reach { HandedOver, Nobody, Failed };

// A running instance's backlog may be full; a non-blocking connect then fails with EAGAIN at once, so
// it is tried again until the limit instead of waiting in the kernel for as long as it takes.
bool connect_within(int fd, const sockaddr_un& address, Clock::time_point deadline) {
  while (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno == EINTR) continue;
    if (errno == EINPROGRESS) {
      pollfd writable{fd, POLLOUT, 0};
      int ready = ::poll(&writable, 1, millis_left(deadline));
      if (ready <= 0) {
        // A poll that times out does not set errno, and the caller builds its message from errno.
        if (ready == 0) errno = ETIMEDOUT;
        return false;
      }
      // Being writable only says that the connect has ended; SO_ERROR tells whether it succeeded.
      int error = 0;
      socklen_t size = sizeof error;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return false;
      errno = error;
      return error == 0;
    }
    if (errno != EAGAIN) return false;
    if (Clock::now() > deadline) {
      errno = ETIMEDOUT;
      return false;
    }
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Sends the payload to whoever listens at the path. It waits at most about 2 seconds to connect
// and 2 more to write, and fills `why` only for Failed.
Reach hand_over(const std::string& path, std::string_view payload, std::string& why) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return Reach::Nobody;
    why = os_error("couldn't look at " + path);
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
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    why = os_error("couldn't make a socket");
    return Reach::Failed;
  }
  if (!connect_within(fd, address, Clock::now() + kConnectLimit)) {
    // Saved because close may overwrite errno, which decides between Nobody and Failed.
    int error = errno;
    ::close(fd);
    // Refused means a socket file that nobody listens on any more; ENOENT means that the file
    // vanished after the lstat above.
    if (error == ECONNREFUSED || error == ENOENT) return Reach::Nobody;
    errno = error;
    why = os_error("couldn't connect to " + path);
    return Reach::Failed;
  }
  // Asked before anything is sent, so the folder and arguments don't reach a process of another
  // user.
  if (!peer_is_us(fd)) {
    ::close(fd);
    why = path + " is served by another user";
    return Reach::Failed;
  }
  // Success means that the kernel took all the bytes, not that the peer has read them. The message
  // carries no length, so closing the socket marks its end.
  bool sent = send_all(fd, payload, Clock::now() + kWriteLimit);
  int error = errno;
  ::close(fd);
  if (!sent) {
    errno = error;
    why = os_error("couldn't write to " + path);
    return Reach::Failed;
  }
  return Reach::HandedOver;
}

struct Bound {
  int fd = -1;
  int file = -1;  // the socket file, to know it again
};

// Call it only after hand_over found nobody: it removes a socket of ours at the path without
// asking whether someone still listens there.
std::optional<Bound> listen_at(const std::string& path, std::string& why) {
  sockaddr_un address{};
  if (!fill_address(address, path)) {
    why = path + " is too long for a socket path";
    return std::nullopt;
  }
  // A stale socket of ours from an instance that did not end normally.
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode) || info.st_uid != geteuid()) {
      why = path + " is not a socket of ours";
      return std::nullopt;
    }
    ::unlink(path.c_str());
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    why = os_error("couldn't make a socket");
    return std::nullopt;
  }
  // bind creates the socket file, and this mask gives it no more than 0600 from the start. The
  // mask belongs to the whole process, so it is put back right after.
  mode_t previous = ::umask(0177);
  int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::umask(previous);
  if (bound != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, kBacklog) != 0) {
    why = os_error("couldn't listen on " + path);
    ::close(fd);
    return std::nullopt;
  }
  // O_PATH refers to the file without opening it for use, which a socket file would refuse. While
  // the descriptor is held, the inode can't be reused for another file. It may be -1, and
  // same_file then says no.
  return Bound{fd, ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)};
}

}  // namespace

// Two NULs end the folder and single NULs separate the arguments: "/w" with "a" and "b" becomes
// "/w", NUL, NUL, "a", NUL, "b". Without arguments the message ends after the two NULs.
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
  // The first pair ends the folder, since a path can't contain a NUL. Later pairs come from empty
  // arguments and are left for the loop below.
  auto split = bytes.find(std::string_view("\0\0", 2));
  if (split == std::string_view::npos) return std::nullopt;
  Handover handover{std::string(bytes.substr(0, split)), {}};
  std::string_view rest = bytes.substr(split + 2);
  if (rest.empty()) return handover;
  while (true) {
    auto nul = rest.find('\0');
    // Without a further NUL the count is npos, and substr takes all that is left as the last
    // argument.
    handover.args.emplace_back(rest.substr(0, nul));
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  return handover;
}

std::string socket_path(std::string_view identifier, const std::optional<std::string>& runtime_dir) {
  std::string name(identifier);
  for (char& c : name) {
    // "com.example.my-app" becomes "com_example_my_app_si.sock".
    if (c == '.' || c == '-') c = '_';
  }
  name += "_si.sock";
  if (!runtime_dir || runtime_dir->empty()) return kFallbackFolder + "/" + name;

  // Trailing slashes come off because "/run/x/" would make lstat follow a link named x; a lone "/"
  // is kept.
  std::string folder = *runtime_dir;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  std::string path = folder + "/" + name;
  std::string why = unusable_runtime_folder(folder, path);
  if (why.empty()) return path;
  diagnostic("XDG_RUNTIME_DIR " + *runtime_dir + " " + why + "; keeping the socket in " + kFallbackFolder);
  return kFallbackFolder + "/" + name;
}

// Settles the part this launch plays; only the outcome First comes with a Listener, the others
// carry a null pointer.
Acquired acquire(const std::string& socket_path, std::string_view cwd, const std::vector<std::string>& args) {
  std::string path_of_lock = lock_path(socket_path);
  // Lives until the function returns, so handing over and binding happen under the same lock.
  LockFile lock(path_of_lock);
  // Going on without the lock is worse, but better than not starting at all.
  std::string problem = lock.locked() ? "" : lock.error() + "; ";
  // Speaks only when the lock was not obtained, so an ordinary launch prints nothing.
  auto say = [&](const std::string& next) {
    if (!problem.empty()) diagnostic(problem + next);
  };

  std::string why;
  switch (hand_over(socket_path, encode(cwd, args), why)) {
    case Reach::HandedOver:
      say("handing over to the running instance");
      return {Outcome::HandedOver, nullptr};
    case Reach::Failed:
      // The socket is left alone here, because a running instance may still own it.
      diagnostic("going on unguarded: " + problem + why);
      return {Outcome::Unguarded, nullptr};
    case Reach::Nobody:
      break;
  }
  auto bound = listen_at(socket_path, why);
  if (!bound) {
    diagnostic("going on unguarded: " + problem + why);
    return {Outcome::Unguarded, nullptr};
  }
  say("going on as the first instance");
  // The lock is released only now that the socket is listening, so the next launch to get it finds
  // someone to connect to. unlock runs before the Listener is built, which receives the still open
  // lock file.
  return {Outcome::First, std::make_unique<Listener>(bound->fd, socket_path, bound->file, path_of_lock, lock.unlock())};
}

}  // namespace platform::single_instance
