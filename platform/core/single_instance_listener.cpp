// The first instance's side of the guard: serving hand-overs, and removing its files at the end.
#include "single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include "single_instance_internal.hpp"

namespace platform::single_instance {

using namespace internal;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kMaxHandover = 64 * 1024;
constexpr auto kReadLimit = 1s;
// At exit we only tidy up: better to leave the files for the next launch than to hold up the exit.
constexpr auto kReleaseLockWait = 1s;
constexpr std::size_t kMaxConnections = 64;
// A launch writes its hand-over as soon as it connects; a connection older than this may give up its
// place when all are taken, so peers that hold connections open cannot lock a launch out.
constexpr auto kEvictAfter = 100ms;

}  // namespace

// What the serving thread and `release` share; the thread keeps it alive after the Listener is gone.
struct Listener::State {
  std::mutex mu;
  int fd = -1;             // the listening socket; -1 once released (guarded by mu)
  int wake[2] = {-1, -1};  // release -> serving thread
  std::atomic<bool> released = false;
  std::string socket_path;
  int socket_file = -1;
  std::string lock_path;
  int lock_file = -1;

  ~State() {
    for (int open : {fd, wake[0], wake[1], socket_file, lock_file}) {
      if (open >= 0) ::close(open);
    }
  }
};

namespace {

struct Connection {
  int fd;
  Clock::time_point opened;
  Clock::time_point deadline;
  std::string bytes;
};

// The connection to drop for a newcomer when every place is taken: the oldest past `kEvictAfter`,
// silent ones first. None while all are younger.
std::vector<Connection>::iterator evictable(std::vector<Connection>& open, Clock::time_point now) {
  auto best = open.end();
  for (auto it = open.begin(); it != open.end(); ++it) {
    if (now - it->opened < kEvictAfter) continue;
    if (best == open.end() || (it->bytes.empty() && !best->bytes.empty()) ||
        (it->bytes.empty() == best->bytes.empty() && it->opened < best->opened)) {
      best = it;
    }
  }
  return best;
}

enum class Read { Pending, Done, Dropped };

Read read_some(Connection& connection) {
  char buffer[16 * 1024];
  while (true) {
    ssize_t got = ::recv(connection.fd, buffer, sizeof buffer, 0);
    if (got > 0) {
      connection.bytes.append(buffer, static_cast<std::size_t>(got));
      if (connection.bytes.size() > kMaxHandover) return Read::Dropped;
      continue;
    }
    if (got == 0) return Read::Done;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Read::Pending;
    return Read::Dropped;
  }
}

}  // namespace

Listener::Listener(int fd, std::string socket_path, int socket_file, std::string lock_path, int lock_file)
    : state_(std::make_shared<State>()) {
  state_->fd = fd;
  state_->socket_path = std::move(socket_path);
  state_->socket_file = socket_file;
  state_->lock_path = std::move(lock_path);
  state_->lock_file = lock_file;
}

Listener::~Listener() { release(); }

// One thread polls the listening socket and every open connection, so connections are read side by
// side: an idle one waits out its own time limit without holding up anyone else's hand-over.
void Listener::serve(std::function<void(Handover)> on_handover) {
  auto state = state_;
  {
    std::lock_guard lock(state->mu);
    if (state->fd < 0 || state->wake[0] >= 0) return;  // released, or served already
    if (::pipe2(state->wake, O_CLOEXEC | O_NONBLOCK) != 0) state->wake[0] = state->wake[1] = -1;
  }
  std::thread([state, on_handover = std::move(on_handover)] {
    std::vector<Connection> open;
    std::vector<pollfd> watched;
    auto accept_after = Clock::now();  // pauses accepting while we are out of descriptors
    while (true) {
      auto now = Clock::now();
      bool full = open.size() >= kMaxConnections;
      bool accepting = now >= accept_after && (!full || evictable(open, now) != open.end());
      watched.clear();
      watched.push_back({state->wake[0], POLLIN, 0});  // a negative fd is ignored by poll
      {
        std::lock_guard lock(state->mu);
        if (state->fd < 0) break;
        watched.push_back({accepting ? state->fd : -1, POLLIN, 0});
      }
      auto next = Clock::time_point::max();
      for (auto& connection : open) {
        watched.push_back({connection.fd, POLLIN, 0});
        next = std::min(next, connection.deadline);
      }
      if (!accepting && !full) next = std::min(next, accept_after);
      // All places taken by young connections: look again once the oldest may give up its place.
      if (full && !accepting) {
        for (auto& connection : open) next = std::min(next, connection.opened + kEvictAfter);
      }
      int timeout = next == Clock::time_point::max() ? -1 : millis_left(next);
      if (state->wake[0] < 0 && (timeout < 0 || timeout > 200)) timeout = 200;  // no pipe: look now and then
      if (::poll(watched.data(), watched.size(), timeout) < 0 && errno != EINTR) {
        std::this_thread::sleep_for(100ms);
        continue;
      }

      // Finished and expired connections first, in the order they arrived.
      now = Clock::now();
      for (std::size_t i = 0; i < open.size(); ++i) {
        auto& connection = open[i];
        Read read = watched[i + 2].revents != 0 ? read_some(connection) : Read::Pending;
        if (read == Read::Pending && now >= connection.deadline) read = Read::Dropped;
        if (read == Read::Pending) continue;
        ::close(connection.fd);
        connection.fd = -1;
        if (read == Read::Done && !state->released) {
          if (auto handover = decode(connection.bytes)) on_handover(std::move(*handover));
        }
      }
      std::erase_if(open, [](const Connection& connection) { return connection.fd < 0; });

      if (watched[1].revents == 0) continue;
      std::lock_guard lock(state->mu);
      while (state->fd >= 0) {
        if (open.size() >= kMaxConnections) {
          auto oldest = evictable(open, Clock::now());
          if (oldest == open.end()) break;
          ::close(oldest->fd);
          open.erase(oldest);
        }
        int connection = ::accept4(state->fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection < 0) {
          if (errno == EINTR || errno == ECONNABORTED) continue;
          if (errno == EMFILE || errno == ENFILE) accept_after = Clock::now() + 100ms;
          break;
        }
        if (!peer_is_us(connection)) {
          ::close(connection);
          continue;
        }
        auto opened = Clock::now();
        open.push_back({connection, opened, opened + kReadLimit, {}});
      }
    }
    for (auto& connection : open) ::close(connection.fd);
  }).detach();
}

void Listener::release() {
  auto& state = *state_;
  int socket_file, lock_file;
  {
    std::lock_guard lock(state.mu);
    if (state.fd < 0) return;
    state.released = true;
    ::close(state.fd);
    state.fd = -1;
    if (state.wake[1] >= 0) {
      char wake = 1;
      [[maybe_unused]] auto written = ::write(state.wake[1], &wake, 1);
    }
    socket_file = std::exchange(state.socket_file, -1);
    lock_file = std::exchange(state.lock_file, -1);
  }
  // Only under the lock, so that no launch is deciding who is first while the files go. Without it,
  // the files stay for the next launch, which replaces a stale socket of ours anyway.
  std::string error;
  if (lock_file >= 0 && lock_within(lock_file, state.lock_path, Clock::now() + kReleaseLockWait, error) &&
      same_file(lock_file, state.lock_path)) {
    if (same_file(socket_file, state.socket_path)) ::unlink(state.socket_path.c_str());
    ::unlink(state.lock_path.c_str());
  }
  for (int open : {socket_file, lock_file}) {
    if (open >= 0) ::close(open);  // closing releases the lock
  }
}

}  // namespace platform::single_instance
