/*
 * Exercises Client::get, post_json and send against a local server and compares both sides: the
 * response the caller gets, and the requests and connections the server counted. The main rule
 * under test is that an answer with a status is a result, whatever the status, while its body can
 * fail separately; without a status the whole call fails. Other tests show that limits given with
 * one request do not outlast it, that the connection is reused, also across threads and moves, and
 * that its descriptors are close-on-exec.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "http_test_util.hpp"

namespace support::http::test {
namespace {

TEST_F(Http, GetReturnsStatusHeadersAndBody) {
  Answer a = body("0.9.1");
  // The blanks around the value and the capitals in the names are there to be removed: on_header
  // trims both parts and lowers the name. The response keeps the headers in order of arrival.
  a.headers = {{"X-Daemon", " kestrun "}, {"Content-Type", "text/plain"}};
  server.on("/", a);
  auto client = make();
  const auto r = client.get(server.url("/"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(r->success());
  ASSERT_TRUE(r->body.ok());
  EXPECT_EQ(*r->body, "0.9.1");
  ASSERT_GE(r->headers.size(), 2u);
  EXPECT_EQ(r->headers[0], (std::pair<std::string, std::string>{"x-daemon", "kestrun"}));
  EXPECT_EQ(r->headers[1], (std::pair<std::string, std::string>{"content-type", "text/plain"}));

  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].path, "/");
  EXPECT_FALSE(reqs[0].has_header("content-length"));
}

TEST_F(Http, StatusesOutsideSuccessAreAnswersNotErrors) {
  for (const int status : {204, 299, 301, 404, 409, 503, 599}) {
    server.on("/s", body("reason", status));
    auto r = make().get(server.url("/s"));
    ASSERT_TRUE(r.ok()) << status;
    EXPECT_EQ(r->status, status);
    EXPECT_EQ(r->success(), status >= 200 && status <= 299);
  }
}

TEST_F(Http, ConnectionIsKeptAcrossRequestsOfOneClient) {
  server.on("/ping", body("pong"));
  auto client = make();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client.get(server.url("/ping")).ok());
  ASSERT_TRUE(client.post_json(server.url("/ping")).ok());
  // Three GETs and a POST share one connection, because easy_reset clears the options but leaves
  // live connections open. A second client has its own handle and so opens its own.
  EXPECT_EQ(server.connections(), 1u);

  auto other = make();
  ASSERT_TRUE(other.get(server.url("/ping")).ok());
  EXPECT_EQ(server.connections(), 2u);
}

TEST_F(Http, PostWithoutBodySendsAnEmptyLengthNotAChunkedBody) {
  server.on("/v1/kestrun/server/start", body(""));
  auto r = make().post_json(server.url("/v1/kestrun/server/start"));
  ASSERT_TRUE(r.ok()) << r.error();
  const auto req = server.requests().at(0);
  EXPECT_EQ(req.method, "POST");
  // perform treats a POST without a body as one of size 0, which is why a length is sent at all.
  EXPECT_EQ(req.header("content-length"), "0");
  EXPECT_FALSE(req.has_header("transfer-encoding"));
  EXPECT_FALSE(req.has_header("expect"));
  EXPECT_EQ(req.header("content-type"), "application/json");
  EXPECT_EQ(req.body, "");
}

TEST_F(Http, PostWithBodyAndOwnHeaders) {
  server.on("/login", body("{}"));
  // The padding takes the body past 1024 bytes, the size above which older libcurl releases add
  // "Expect: 100-continue" by themselves.
  const std::string payload = R"({"user_handle":"alice.example"})" + std::string(4000, ' ');
  Request req;
  req.method = "POST";
  req.url = server.url("/login");
  // X-Empty goes through the "name;" form in header_list; written as "X-Empty:" libcurl would drop
  // the header instead of sending it empty.
  req.headers = {{"content-type", "application/json"}, {"X-Trace", "t1"}, {"X-Empty", ""}};
  req.body = payload;
  ASSERT_TRUE(make().send(req).ok());
  const auto got = server.requests().at(0);
  EXPECT_EQ(got.body, payload);
  EXPECT_EQ(got.header("content-length"), std::to_string(payload.size()));
  EXPECT_EQ(got.header("x-trace"), "t1");
  EXPECT_TRUE(got.has_header("x-empty"));
  EXPECT_FALSE(got.has_header("expect"));
}

TEST_F(Http, HeaderValuesCannotSmuggleLines) {
  Request req;
  req.url = server.url("/");
  req.headers = {{"X-A", "1\r\nX-Injected: yes"}};
  EXPECT_FALSE(make().send(req).ok());
  // A space is not a token character, so the name is refused. Like the line break above, this
  // fails in header_list before the transfer starts, hence the request count of 0.
  req.headers = {{"Bad Name", "1"}};
  EXPECT_FALSE(make().send(req).ok());
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(HttpFailures, RefusedConnectionIsASendError) {
  const std::string url = refused_url();
  const auto r = make().get(url);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "error sending request for url (" + url + ")");
}

TEST_F(Http, ConnectionClosedWithoutAnswerIsASendError) {
  Answer a;
  a.close = true;
  server.on("/", a);
  const auto r = make().get(server.url("/"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), send_error(server.url("/")));
}

TEST_F(Http, ClientLimitEndsASlowRequest) {
  server.on("/slow", delayed(5s));
  auto client = make({.timeout = 150ms});
  const auto start = Clock::now();
  const auto r = client.get(server.url("/slow"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), send_error(server.url("/slow")));
  EXPECT_LT(Clock::now() - start, 2s);
}

TEST_F(Http, LongerRequestLimitReplacesTheClientsForThatRequestOnly) {
  server.on("/slow", delayed(300ms));
  auto tight = make({.timeout = 100ms});
  Request generous;
  generous.url = server.url("/slow");
  generous.timeout = 3s;
  // The 300 ms answer lies between the client's 100 ms and the request's 3 s, so the same path
  // succeeds with one limit and fails with the other.
  EXPECT_TRUE(tight.send(generous).ok());
  EXPECT_FALSE(tight.get(server.url("/slow")).ok()) << "the 3 s limit stuck to the client";
}

TEST_F(Http, ShorterRequestLimitReplacesTheClientsForThatRequestOnly) {
  server.on("/slow", delayed(300ms));
  auto unlimited = make();
  Request short_one;
  short_one.url = server.url("/slow");
  short_one.timeout = 100ms;
  EXPECT_FALSE(unlimited.send(short_one).ok());
  // The timeout argument of post_json ends up in request.timeout, so it must act just as the field
  // set by hand above.
  EXPECT_FALSE(unlimited.post_json(server.url("/slow"), std::nullopt, 100ms).ok());
  EXPECT_TRUE(unlimited.get(server.url("/slow")).ok()) << "the 100 ms limit stuck to the client";
}

TEST_F(Http, LimitCoversTheBodyNotJustTheHeaders) {
  Answer trickle;
  for (int i = 0; i < 40; ++i) trickle.chunks.push_back({50ms, "x"});  // 2 s in all
  server.on("/trickle", trickle);
  const auto start = Clock::now();
  const auto r = make({.timeout = 300ms}).get(server.url("/trickle"));
  // 1500 ms lies between the 300 ms limit and the 2 s the full trickle takes, so passing means the
  // transfer was cut off midway.
  EXPECT_LT(Clock::now() - start, 1500ms);
  // The status had arrived: it stands, and the body is lost whole, not cut short.
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 200);
  ASSERT_FALSE(r->body.ok());
  EXPECT_EQ(r->body.error(), send_error(server.url("/trickle")));
}

// A status followed by a body that cannot be read: the status stands, the body is a failure.
TEST_F(Http, ABodyThatBreaksOffAfterTheStatusIsNotABody) {
  // Each answer breaks its own framing: two announce 100 bytes and send fewer, one announces a
  // chunk of 5 and sends 2, and one gives "zz", which is no hexadecimal size. The status expected
  // is the one sent, for successes and errors alike.
  struct Case {
    const char* path;
    Answer answer;
    long status;
  } cases[] = {
      {"/short", {.status = 200, .headers = {{"Content-Length", "100"}}, .body = "0.9.1"}, 200},
      {"/short-error", {.status = 404, .headers = {{"Content-Length", "100"}}, .body = "{\"reason\""}, 404},
      {"/short-chunked", {.status = 409, .headers = {{"Transfer-Encoding", "chunked"}}, .body = "5\r\nab"}, 409},
      {"/garbled-chunk", {.status = 200, .headers = {{"Transfer-Encoding", "chunked"}}, .body = "zz\r\nab\r\n0\r\n\r\n"}, 200},
  };
  auto client = make({.timeout = 5s});
  for (const auto& c : cases) {
    server.on(c.path, c.answer);
    const auto r = client.get(server.url(c.path));
    ASSERT_TRUE(r.ok()) << c.path << ": " << r.error();
    EXPECT_EQ(r->status, c.status) << c.path;
    // The message reads the body only when the assertion fails, which is when there is a body to
    // read.
    ASSERT_FALSE(r->body.ok()) << c.path << " read as " << *r->body;
    EXPECT_EQ(r->body.error(), send_error(server.url(c.path))) << c.path;
  }
  // The client stays usable for the next request.
  server.on("/", body("fine"));
  const auto after = client.get(server.url("/"));
  ASSERT_TRUE(after.ok() && after->body.ok());
  EXPECT_EQ(*after->body, "fine");
}

TEST_F(Http, BodyAboveTheCapCannotBeRead) {
  auto client = make({.max_body = 1000});
  // The cap is inclusive: on_body refuses a chunk only when it is larger than the room left, and
  // 1000 bytes fit into 1000.
  server.on("/exact", body(std::string(1000, 'a')));
  const auto exact = client.get(server.url("/exact"));
  ASSERT_TRUE(exact.ok() && exact->body.ok());
  EXPECT_EQ(exact->body->size(), 1000u);

  // Announced over the cap, found over it while arriving, or an error status's body: each has
  // its status and no body.
  Answer chunked;
  // Five pieces of 300 make 1500 bytes. If they arrive singly, three leave room for 100, so the
  // fourth is refused.
  for (int i = 0; i < 5; ++i) chunked.chunks.push_back({0ms, std::string(300, 'b')});
  struct Case {
    const char* path;
    Answer answer;
  } over[] = {
      {"/over", body(std::string(1001, 'a'))},
      {"/chunked", chunked},
      {"/error", body(std::string(5000, 'e'), 500)},
  };
  for (const auto& c : over) {
    server.on(c.path, c.answer);
    const auto r = client.get(server.url(c.path));
    ASSERT_TRUE(r.ok()) << c.path;
    EXPECT_EQ(r->status, c.answer.status) << c.path;
    ASSERT_FALSE(r->body.ok()) << c.path;
    EXPECT_EQ(r->body.error(), send_error(server.url(c.path)));
  }
}

TEST_F(Http, ARequestsOwnCapReplacesTheClientsForThatRequestOnly) {
  auto client = make({.max_body = 1000});
  server.on("/", body(std::string(500, 'v')));
  Request small;
  small.url = server.url("/");
  // One byte below the body's 500, and then exactly 500 further down, to pin the boundary for a
  // request's own cap too.
  small.max_body = 499;
  auto r = client.send(small);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->body.ok());
  small.max_body = 500;
  r = client.send(small);
  ASSERT_TRUE(r.ok() && r->body.ok());
  EXPECT_EQ(r->body->size(), 500u);

  server.on("/big", body(std::string(2000, 'v')));
  Request big;
  big.url = server.url("/big");
  big.max_body = 4000;
  r = client.send(big);
  ASSERT_TRUE(r.ok() && r->body.ok());
  // This request has no cap of its own, so perform falls back to the client's 1000 and the 2000
  // bytes are refused.
  EXPECT_FALSE(client.get(server.url("/big"))->body.ok()) << "the request's cap stuck to the client";
}

TEST_F(Http, RedirectsAreReturnedNeverFollowed) {
  Answer redirect = body("", 302);
  redirect.headers = {{"Location", "/elsewhere"}};
  server.on("/", redirect);
  server.on("/elsewhere", body("followed"));
  const auto r = make().get(server.url("/"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, 302);
  // A single request means /elsewhere was not asked for.
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(Http, OneClientRunsOneRequestAtATime) {
  server.on("/slow", delayed(100ms));
  auto client = make();
  std::atomic<int> ok{0};
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    // The threads share one client without locking here; perform holds the client's mutex for the
    // whole transfer. The counter is atomic because the threads add to it themselves.
    threads.emplace_back([&] { ok += client.get(server.url("/slow")).ok() ? 1 : 0; });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 3);
  // Three answers of 100 ms, one after another, need at least 300 ms; overlapping requests would
  // finish sooner.
  EXPECT_GE(Clock::now() - start, 300ms);
  EXPECT_EQ(server.connections(), 1u);
}

TEST_F(Http, ConnectionsAreCloseOnExec) {
  server.on("/", body("x"));
  auto client = make();
  ASSERT_TRUE(client.get(server.url("/")).ok());  // its connection stays open
  // Linux lists the process's open descriptors here. The test server runs in this process, so its
  // sockets are checked as well as the client's.
  DIR* dir = opendir("/proc/self/fd");
  ASSERT_NE(dir, nullptr);
  int connections = 0;
  while (const dirent* e = readdir(dir)) {
    const int fd = std::atoi(e->d_name);
    // Skips the standard streams and the descriptor of this directory listing. The entries "." and
    // ".." go too, since atoi turns them into 0.
    if (fd <= 2 || fd == dirfd(dir)) continue;
    int domain = 0;
    socklen_t len = sizeof domain;
    // getsockopt fails on descriptors that are not sockets, and the domain check leaves only IPv4
    // ones.
    if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0 || domain != AF_INET) continue;
    ++connections;
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
  }
  closedir(dir);
  EXPECT_GE(connections, 3);  // the server's listener and both ends of the connection
}


TEST(HttpClient, MovedClientKeepsItsConnectionAndOptions) {
  Server server;
  server.on("/", body("x"));
  auto first = make({.timeout = 1234ms});
  ASSERT_TRUE(first.get(server.url("/")).ok());
  // The move passes on the pointer to Impl, so the handle, its open connection and the options
  // stay where they are; the second request therefore adds no connection.
  Client moved = std::move(first);
  EXPECT_EQ(moved.options().timeout, 1234ms);
  ASSERT_TRUE(moved.get(server.url("/")).ok());
  EXPECT_EQ(server.connections(), 1u);
}

}  // namespace
}  // namespace support::http::test
