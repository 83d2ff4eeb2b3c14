#include "loopback_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <system_error>

namespace support::loopback {
namespace {

// Checked before each further read, so the buffer can pass it by up to one read of 16384 bytes.
// Bodies fetched by exact length are not limited by it.
constexpr std::size_t MAX_HEAD = 1u << 20;

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Reads errno at the call, so callers that clean up first must restore it.
[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// Reads one connection's bytes, giving up when the server stops or the peer goes away.
class Reader {
 public:
  // Borrows both descriptors and closes neither. Bytes read beyond what was asked for stay in the
  // buffer for the next call, so one Reader must serve the whole connection.
  Reader(int fd, int stop_fd) : fd_(fd), stop_fd_(stop_fd) {}

  // Bytes up to and including `delim`; nullopt on end of stream, stop or a head too large.
  std::optional<std::string> until(std::string_view delim) {
    std::size_t from = 0;
    for (;;) {
      const std::size_t at = buf_.find(delim, from);
      if (at != std::string::npos) {
        std::string out = buf_.substr(0, at + delim.size());
        buf_.erase(0, at + delim.size());
        return out;
      }
      if (buf_.size() > MAX_HEAD) return std::nullopt;
      // Resumes the search just early enough to catch a delimiter split across two reads. With 10
      // bytes buffered and a 4-byte delimiter it restarts at 7, covering the last three bytes.
      from = buf_.size() >= delim.size() ? buf_.size() - delim.size() + 1 : 0;
      if (!fill()) return std::nullopt;
    }
  }

  std::optional<std::string> exactly(std::size_t n) {
    while (buf_.size() < n) {
      if (!fill()) return std::nullopt;
    }
    std::string out = buf_.substr(0, n);
    buf_.erase(0, n);
    return out;
  }

 private:
  bool fill() {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    for (;;) {
      const int r = poll(fds, 2, -1);
      if (r < 0 && errno == EINTR) continue;
      // Stop wins even when data is waiting. Nobody reads the eventfd, so once written it stays
      // readable for every thread that polls it.
      if (r < 0 || (fds[1].revents & POLLIN)) return false;
      break;
    }
    char chunk[16384];
    ssize_t n;
    do {
      n = recv(fd_, chunk, sizeof chunk, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    buf_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_;
  int stop_fd_;
  std::string buf_;
};

// Returns nothing when the stream ends early or the request line is malformed; std::stoul throws
// on a length that is not a number, which the wrapper below turns into the same result.
std::optional<Recorded> read_request_or_throw(Reader& in) {
  const auto head = in.until("\r\n\r\n");
  if (!head) return std::nullopt;
  Recorded r;
  std::string_view rest(*head);
  const std::size_t eol = rest.find("\r\n");
  const std::string_view line = rest.substr(0, eol);
  rest.remove_prefix(eol + 2);
  const std::size_t sp1 = line.find(' ');
  // The method ends at the first space and the version starts after the last. "GET /a HTTP/1.1"
  // has them at 3 and 6, giving "/a"; a line with a single space makes both equal and is refused.
  const std::size_t sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
  r.method = std::string(line.substr(0, sp1));
  r.path = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  while (!rest.empty()) {
    const std::size_t end = rest.find("\r\n");
    const std::string_view h = rest.substr(0, end);
    rest.remove_prefix(end + 2);
    if (h.empty()) break;
    const std::size_t colon = h.find(':');
    if (colon == std::string_view::npos) continue;
    // Names are stored in lower case, which the exact comparisons in Recorded rely on. Values keep
    // their case.
    r.headers.emplace_back(lower(trim(h.substr(0, colon))), std::string(trim(h.substr(colon + 1))));
  }
  if (lower(r.header("transfer-encoding")).find("chunked") != std::string::npos) {
    for (;;) {
      const auto size_line = in.until("\r\n");
      if (!size_line) return std::nullopt;
      // Parsing stops at the first character that is not a hex digit, so the line ending or a
      // chunk extension is ignored.
      const std::size_t size = std::stoul(*size_line, nullptr, 16);
      if (size == 0) {
        if (!in.until("\r\n")) return std::nullopt;  // no trailers expected
        break;
      }
      // Takes the CRLF after the data as well: for "5\r\nhello\r\n" it reads 7 bytes and keeps 5.
      const auto data = in.exactly(size + 2);
      if (!data) return std::nullopt;
      r.body.append(*data, 0, size);
    }
  } else if (r.has_header("content-length")) {
    const auto data = in.exactly(std::stoul(r.header("content-length")));
    if (!data) return std::nullopt;
    r.body = *data;
  }
  return r;
}

// A request we cannot make sense of ends the connection, like a peer that went away.
std::optional<Recorded> read_request(Reader& in) {
  try {
    return read_request_or_throw(in);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// One send may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a vanished peer an
// error return instead of a SIGPIPE that would end the test process.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// "hello" becomes "5\r\nhello\r\n". Empty data would give "0\r\n\r\n", which is the end-of-body
// marker.
std::string chunk_frame(std::string_view data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + std::string(data) + "\r\n";
}

// Expects a lower-case name. Answer headers keep the case the test gave them, so they are lowered
// here.
bool has_header(const Headers& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return lower(h.first) == name; });
}

}  // namespace

// The name must be given in lower case. The first of several equal headers wins, and a missing one
// looks like an empty one; has_header tells them apart.
std::string Recorded::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (n == name) return v;
  }
  return "";
}

bool Recorded::has_header(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return h.first == name; });
}

Server::Server() {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) fail("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname then reads back.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listen_fd_, 64) != 0 || getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // The destructor does not run when a constructor throws, so the socket is closed by hand, and
    // close may overwrite errno.
    const int saved = errno;
    close(listen_fd_);
    errno = saved;
    fail("bind");
  }
  port_ = ntohs(addr.sin_port);
  stop_fd_ = eventfd(0, EFD_CLOEXEC);
  if (stop_fd_ < 0) {
    const int saved = errno;
    close(listen_fd_);
    errno = saved;
    fail("eventfd");
  }
  // Started last, when both descriptors it polls exist.
  acceptor_ = std::thread([this] { accept_loop(); });
}

// Threads are joined before the descriptors they poll are closed.
Server::~Server() {
  stop();
  close(listen_fd_);
  close(stop_fd_);
}

std::string Server::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void Server::on(const std::string& path, Answer answer) {
  handle(path, [answer = std::move(answer)](const Recorded&) { return answer; });
}

void Server::handle(const std::string& path, Handler handler) {
  std::lock_guard lock(mu_);
  routes_[path] = std::move(handler);
}

void Server::on_sequence(const std::string& path, std::vector<Answer> answers) {
  // Guarantees at least one element, without which size() - 1 below would wrap around.
  if (answers.empty()) answers.emplace_back();
  // Shared because the handler is copied for each lookup and the copies must advance one count;
  // atomic because connections call it in parallel without the lock. With two answers, calls get
  // 0, 1, 1 and so on.
  auto next = std::make_shared<std::atomic<std::size_t>>(0);
  handle(path, [answers = std::move(answers), next](const Recorded&) {
    const std::size_t i = next->fetch_add(1);
    return answers[std::min(i, answers.size() - 1)];
  });
}

std::vector<Recorded> Server::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::size_t Server::request_count() const {
  std::lock_guard lock(mu_);
  return requests_.size();
}

std::size_t Server::connections() const {
  std::lock_guard lock(mu_);
  return connections_;
}

// A request counts as soon as it is recorded, which is before its answer is sent.
bool Server::wait_for_requests(std::size_t n, milliseconds limit) const {
  std::unique_lock lock(mu_);
  return recorded_.wait_for(lock, limit, [&] { return requests_.size() >= n; });
}

void Server::stop() {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    // Set under the same lock that accept_loop takes to register a connection, so a new one is
    // either in open_fds_ and shut down here or sees the flag and is closed there.
    stopping_ = true;
    // Unblocks every recv and send at once; each worker closes its own descriptor.
    for (const int fd : open_fds_) shutdown(fd, SHUT_RDWR);
  }
  const std::uint64_t one = 1;
  (void)!::write(stop_fd_, &one, sizeof one);
  // Joined first, so that no worker can be added after the list is taken.
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    workers.swap(workers_);
  }
  // Joined without the lock, since each worker needs it to finish. A handler must not call stop,
  // as it would wait for its own thread.
  for (auto& w : workers) w.join();
}

void Server::accept_loop() {
  pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  for (;;) {
    const int r = poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (fds[1].revents & POLLIN)) return;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mu_);
    if (stopping_) {
      close(fd);
      return;
    }
    open_fds_.push_back(fd);
    const std::size_t connection = ++connections_;
    workers_.emplace_back([this, fd, connection] { serve(fd, connection); });
  }
}

Answer Server::answer_for(const Recorded& request) {
  Handler handler;
  {
    std::lock_guard lock(mu_);
    auto it = routes_.find(request.path);
    // "/a?x=1" is tried whole first and then as "/a", so a route can match one query or all of
    // them.
    if (it == routes_.end()) it = routes_.find(request.path.substr(0, request.path.find('?')));
    if (it != routes_.end()) handler = it->second;
  }
  if (!handler) {
    Answer missing;
    missing.status = 404;
    missing.reason = "Not Found";
    return missing;
  }
  return handler(request);  // outside the lock: a handler may look at the server
}

// True once the full time has passed, false when the server stops or the peer closes its sending
// side. It does not watch for input, so an early next request does not end the wait. A zero pause
// still polls once.
bool Server::pause(int fd, milliseconds d) const {
  const auto deadline = std::chrono::steady_clock::now() + d;
  pollfd fds[2] = {{fd, POLLRDHUP, 0}, {stop_fd_, POLLIN, 0}};
  for (;;) {
    // Rounded up, and done only once the deadline has passed: the pause is never cut short.
    const auto now = std::chrono::steady_clock::now();
    const auto left = now >= deadline ? milliseconds(0) : std::chrono::ceil<milliseconds>(deadline - now);
    const int r = poll(fds, 2, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (fds[1].revents & POLLIN)) return false;
    if (fds[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) return false;
    if (r == 0 && std::chrono::steady_clock::now() >= deadline) return true;
  }
}

void Server::serve(int fd, std::size_t connection) {
  Reader in(fd, stop_fd_);
  for (;;) {
    auto request = read_request(in);
    if (!request) break;
    request->connection = connection;
    {
      std::lock_guard lock(mu_);
      // Recorded before answering, so requests whose answer is dropped or never finished are
      // counted too.
      requests_.push_back(*request);
    }
    recorded_.notify_all();

    const Answer a = answer_for(*request);
    // With close set, the connection ends after the delay without a byte being sent.
    if (!pause(fd, a.delay) || a.close) break;

    const bool chunked = !a.chunks.empty() || a.never_finish;
    // Framing headers supplied by the test go out as they are and may disagree with the body, so
    // such a connection is not reused.
    const bool own_framing = has_header(a.headers, "content-length") || has_header(a.headers, "transfer-encoding");
    std::string head = "HTTP/1.1 " + std::to_string(a.status) + " " + a.reason + "\r\n";
    for (const auto& [name, value] : a.headers) head += name + ": " + value + "\r\n";
    if (!own_framing) {
      head += chunked ? "Transfer-Encoding: chunked\r\n" : "Content-Length: " + std::to_string(a.body.size()) + "\r\n";
    }
    if (a.close_after) head += "Connection: close\r\n";
    head += "\r\n";
    // HEAD gets the same headers, Content-Length included, but no body.
    const bool head_only = request->method == "HEAD";
    if (!chunked && !head_only) head += a.body;
    if (!write_all(fd, head)) break;

    if (chunked && !head_only) {
      if (!a.body.empty() && !write_all(fd, chunk_frame(a.body))) break;
      bool alive = true;
      for (const auto& c : a.chunks) {
        alive = pause(fd, c.after) && write_all(fd, chunk_frame(c.data));
        if (!alive) break;
      }
      if (!alive) break;
      if (a.never_finish) {
        // Leaves out the final chunk, so the client keeps waiting until it gives up or the server
        // stops; 24 hours is 86,400,000 ms, which fits poll's int.
        pause(fd, std::chrono::hours(24));
        break;
      }
      if (!write_all(fd, "0\r\n\r\n")) break;
    }
    if (a.close_after || own_framing) break;
  }
  std::lock_guard lock(mu_);
  // Removed and closed under one lock, so stop cannot shut down a descriptor number that has since
  // been reused.
  open_fds_.erase(std::find(open_fds_.begin(), open_fds_.end(), fd));
  close(fd);
}

}  // namespace support::loopback
