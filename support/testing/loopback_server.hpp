// An HTTP/1.1 server on 127.0.0.1 for tests: canned answers per path, every request recorded in
// order, connections kept alive so a test can count them. Each connection gets its own thread;
// every wait inside the server ends at once when it stops, so a hung answer never hangs a test.
//
//   #include "loopback_server.hpp"            (link vemlo_support_testing)
//   support::loopback::Server server;
//   server.on("/", {.body = "0.9.1"});
//   client.get(server.url("/"));              // then server.requests(), server.connections()
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace support::loopback {

using Headers = std::vector<std::pair<std::string, std::string>>;
using std::chrono::milliseconds;

// One piece of a streamed body, written `after` the previous piece (or the headers).
struct Chunk {
  milliseconds after{0};
  std::string data;
};

struct Answer {
  int status = 200;
  std::string reason = "Canned";  // the status line's phrase; clients should not rely on it
  // Content-Length or Transfer-Encoding is added, unless given here; an answer that frames
  // itself (a lying length, say) ends its connection afterwards.
  Headers headers;
  std::string body;
  milliseconds delay{0};  // before anything is written
  // Drop the connection without writing anything (after `delay`).
  bool close = false;
  // Chunked transfer: `body` (when not empty) goes first, then each chunk after its pause.
  std::vector<Chunk> chunks;
  // After the body and chunks, hold the connection open without ending the answer, until the
  // client goes away or the server stops. Implies chunked transfer.
  bool never_finish = false;
  // Send "connection: close" and drop the connection after this answer.
  bool close_after = false;
};

struct Recorded {
  std::string method;
  std::string path;  // the request target as sent, query included
  Headers headers;   // names lower-cased, in arrival order
  std::string body;  // decoded when the client sent it chunked
  std::size_t connection = 0;  // 1 for the first accepted connection, and so on

  // The first header of that (lower-case) name, "" when absent.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
};

class Server {
 public:
  using Handler = std::function<Answer(const Recorded&)>;

  // Binds 127.0.0.1 on an ephemeral port and starts accepting. Throws std::system_error when
  // the socket cannot be set up.
  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path = "") const;

  // The answer for a path (matched on the target without its query, unless the full target has
  // an answer of its own); replaces an earlier one. Unknown paths get 404 with an empty body.
  void on(const std::string& path, Answer answer);
  // Computes each answer from the request.
  void handle(const std::string& path, Handler handler);
  // Answers in turn; the last one repeats. Handlers run on the connection's thread.
  void on_sequence(const std::string& path, std::vector<Answer> answers);

  // Requests are recorded as soon as they are read, before they are answered.
  std::vector<Recorded> requests() const;
  std::size_t request_count() const;
  std::size_t connections() const;
  // Waits until at least `n` requests have been recorded; false when `limit` passes first.
  bool wait_for_requests(std::size_t n, milliseconds limit) const;

  // Closes every connection, ends every wait, and joins the threads. Final; idempotent.
  void stop();

 private:
  void accept_loop();
  void serve(int fd, std::size_t connection);
  Answer answer_for(const Recorded& request);
  // Waits up to `d`; false when the server stops or the client on `fd` hangs up meanwhile.
  bool pause(int fd, milliseconds d) const;

  int listen_fd_ = -1;
  int stop_fd_ = -1;  // an eventfd that turns readable, for good, when stopping
  std::uint16_t port_ = 0;

  mutable std::mutex mu_;
  mutable std::condition_variable recorded_;
  bool stopping_ = false;
  std::map<std::string, std::function<Answer(const Recorded&)>> routes_;
  std::vector<Recorded> requests_;
  std::size_t connections_ = 0;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace support::loopback
