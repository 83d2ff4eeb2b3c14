/*
 * Drives the server over plain TCP and checks both ends of an exchange: the bytes a client gets
 * back and the requests the server recorded. Raw sends requests written out by hand and gathers
 * what one connection receives in a single buffer, so replies are recognised by text found in it.
 * The server's records are read only once a reply or wait_for_requests has shown that the request
 * arrived.
 */
#include "loopback_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

namespace support::loopback {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A bare client, so the server is tested without the HTTP client it serves.
class Raw {
 public:
  explicit Raw(std::uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    // EXPECT rather than ASSERT, since ASSERT returns from the function and a constructor cannot
    // do that.
    EXPECT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The limit holds for each recv: 5 s without data make it return -1, so a missing reply ends
    // in a failed check instead of a hang.
    timeval limit{5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~Raw() { close(fd_); }

  // MSG_NOSIGNAL turns a send on a dropped connection into a failed check; SIGPIPE would otherwise
  // end the whole test process.
  void send_text(std::string_view s) { ASSERT_EQ(::send(fd_, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size())); }

  // Reads until `want` has arrived, the peer closes, or 5 s pass.
  std::string read_until(std::string_view want) {
    while (got_.find(want) == std::string::npos) {
      char buf[4096];
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      got_.append(buf, static_cast<std::size_t>(n));
    }
    return got_;
  }
  // True only for an orderly close with nothing left unread: a waiting byte gives 1, a timeout or
  // reset gives -1.
  bool closed_by_peer() {
    char c;
    return recv(fd_, &c, 1, 0) == 0;
  }

 private:
  int fd_;
  std::string got_;
};

TEST(LoopbackServer, AnswersByPathAndRecordsRequestsInOrder) {
  Server server;
  Answer a;
  a.status = 201;
  a.headers = {{"X-One", "1"}};
  a.body = "made";
  server.on("/make", a);

  Raw raw(server.port());
  raw.send_text("POST /make?x=1 HTTP/1.1\r\nHost: h\r\nX-Case: Up\r\nContent-Length: 3\r\n\r\nabc");
  const std::string first = raw.read_until("made");
  EXPECT_EQ(first.rfind("HTTP/1.1 201 ", 0), 0u) << first;
  EXPECT_NE(first.find("X-One: 1\r\n"), std::string::npos);
  EXPECT_NE(first.find("Content-Length: 4\r\n"), std::string::npos);

  // Goes over the same connection, so the server has to have taken exactly the 3 body bytes before
  // it; the buffer still holds the 201 reply.
  raw.send_text("GET /nothing HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_NE(raw.read_until("HTTP/1.1 404").find("HTTP/1.1 404"), std::string::npos);

  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/make?x=1");
  EXPECT_EQ(reqs[0].header("x-case"), "Up");
  EXPECT_EQ(reqs[0].body, "abc");
  EXPECT_EQ(reqs[1].path, "/nothing");
  EXPECT_EQ(reqs[0].connection, 1u);
  EXPECT_EQ(reqs[1].connection, 1u);
  EXPECT_EQ(server.connections(), 1u);
}

TEST(LoopbackServer, DecodesAChunkedRequestBody) {
  Server server;
  server.on("/up", Answer{});
  Raw raw(server.port());
  // Chunk sizes are hexadecimal: 3 takes abc, a takes the ten digits, and 0 ends the body, 13
  // bytes in all.
  raw.send_text("POST /up HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\na\r\n0123456789\r\n0\r\n\r\n");
  raw.read_until("Canned");
  ASSERT_TRUE(server.wait_for_requests(1, 1s));
  EXPECT_EQ(server.requests()[0].body, "abc0123456789");
}

TEST(LoopbackServer, SequencesRepeatTheirLastAnswerAndHandlersSeeTheRequest) {
  Server server;
  Answer one;
  one.body = "one";
  Answer two;
  two.body = "two";
  server.on_sequence("/seq", {one, two});
  server.handle("/echo", [](const Recorded& r) {
    Answer a;
    // Found in lower case though sent as X-Say, because recorded names are lower-cased.
    a.body = r.header("x-say");
    return a;
  });
  Raw raw(server.port());
  for (const char* want : {"one", "two", "two"}) {
    raw.send_text("GET /seq HTTP/1.1\r\n\r\n");
    EXPECT_NE(raw.read_until(want).find(want), std::string::npos);
  }
  raw.send_text("GET /echo HTTP/1.1\r\nX-Say: hello\r\n\r\n");
  EXPECT_NE(raw.read_until("hello").find("hello"), std::string::npos);
}

TEST(LoopbackServer, CloseAndCloseAfterDropTheConnection) {
  Server server;
  Answer drop;
  drop.close = true;
  server.on("/drop", drop);
  Answer last;
  last.body = "bye";
  last.close_after = true;
  server.on("/last", last);

  Raw dropped(server.port());
  dropped.send_text("GET /drop HTTP/1.1\r\n\r\n");
  EXPECT_EQ(dropped.read_until("HTTP"), "");

  Raw ended(server.port());
  ended.send_text("GET /last HTTP/1.1\r\n\r\n");
  EXPECT_NE(ended.read_until("bye").find("Connection: close"), std::string::npos);
  EXPECT_TRUE(ended.closed_by_peer());
}

TEST(LoopbackServer, StopEndsHungAnswersAtOnce) {
  auto server = std::make_unique<Server>();
  Answer hung;
  hung.chunks = {{0ms, "part"}};
  hung.never_finish = true;
  server->on("/hung", hung);
  Answer slow;
  slow.delay = 1h;
  server->on("/slow", slow);

  Raw a(server->port());
  Raw b(server->port());
  a.send_text("GET /hung HTTP/1.1\r\n\r\n");
  b.send_text("GET /slow HTTP/1.1\r\n\r\n");
  EXPECT_NE(a.read_until("part").find("4\r\npart\r\n"), std::string::npos);
  // The slow answer sends nothing to read, so only the record shows that its request arrived;
  // stop() could otherwise run before that.
  ASSERT_TRUE(server->wait_for_requests(2, 2s));

  const auto start = Clock::now();
  server->stop();
  EXPECT_LT(Clock::now() - start, 1s);
  EXPECT_TRUE(a.closed_by_peer());
  server.reset();
}

TEST(LoopbackServer, WaitForRequestsTimesOut) {
  Server server;
  server.on("/", {.body = "0.9.1"});
  // No client connects, so the full 20 ms pass.
  EXPECT_FALSE(server.wait_for_requests(1, 20ms));
  EXPECT_EQ(server.url("/x"), "http://127.0.0.1:" + std::to_string(server.port()) + "/x");
}

}  // namespace
}  // namespace support::loopback
