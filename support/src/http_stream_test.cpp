/*
 * Drives Client::stream against a local server that sends its answers in timed pieces, stalls or
 * breaks off. Three outcomes are told apart: a complete or deliberately stopped stream has an
 * empty, readable body; one that fails after its status keeps the status but has a failed body;
 * one that fails before any status is an error as a whole.
 */
#include <stdexcept>
#include <string>

#include "http_test_util.hpp"

namespace support::http::test {
namespace {

class HttpStream : public Http {};

TEST_F(HttpStream, DeliversChunksAsTheyArrive) {
  Answer events;
  events.headers = {{"Content-Type", "text/event-stream"}};
  events.chunks = {{0ms, "event: a\n"}, {30ms, "data: 1\n\n"}, {30ms, "event: b\n\n"}};
  server.on("/events", events);
  std::string got;
  int pieces = 0;
  Request req;
  req.url = server.url("/events");
  const auto r = make().stream(req, [&](std::string_view chunk) {
    got.append(chunk);
    ++pieces;
    return true;
  });
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body.value(), "");
  EXPECT_EQ(got, "event: a\ndata: 1\n\nevent: b\n\n");
  // Neighbouring pieces may be read together, so the exact count is not fixed; the 30 ms gaps make
  // at least two calls expected.
  EXPECT_GE(pieces, 2);
}

TEST_F(HttpStream, StopsWhenTheCallbackSaysSo) {
  // The answer never ends: only stopping early can return.
  Answer endless;
  endless.chunks = {{0ms, "first"}, {20ms, "second"}};
  endless.never_finish = true;
  server.on("/events", endless);
  std::string got;
  Request req;
  req.url = server.url("/events");
  const auto start = Clock::now();
  const auto r = make({.timeout = 5s}).stream(req, [&](std::string_view chunk) {
    got.append(chunk);
    // Returning false makes on_body report a short write, which libcurl treats as a failure.
    // perform checks the stopped flag before the result code, so the caller still gets a normal
    // response.
    return got.find("second") == std::string::npos;
  });
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body.value(), "");
  EXPECT_EQ(got, "firstsecond");
  EXPECT_LT(Clock::now() - start, 2s);
}

TEST_F(HttpStream, ReadsAnErrorStatusWholeInstead) {
  server.on("/events", body("{\"reason\":\"busy\"}", 503));
  bool called = false;
  Request req;
  req.url = server.url("/events");
  // The assignment also yields the true that would continue the stream. With 503 on_body chooses
  // to collect, so the callback is not run.
  const auto r = make().stream(req, [&](std::string_view) { return called = true; });
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(called);
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(r->body.value(), "{\"reason\":\"busy\"}");
}

TEST_F(HttpStream, IsNotCappedButItsLimitHolds) {
  Answer big;
  for (int i = 0; i < 4; ++i) big.chunks.push_back({0ms, std::string(1000, 'z')});
  server.on("/big", big);
  std::size_t total = 0;
  Request req;
  req.url = server.url("/big");
  auto client = make({.max_body = 100});
  // 4000 bytes pass a cap of 100 because on_body hands streamed chunks on before it compares
  // sizes, and perform sets the announced-length limit only when there is no callback.
  ASSERT_TRUE(client.stream(req, [&](std::string_view c) { return (total += c.size()), true; }).ok());
  EXPECT_EQ(total, 4000u);

  Answer endless;
  endless.never_finish = true;
  server.on("/endless", endless);
  req.url = server.url("/endless");
  req.timeout = 150ms;
  const auto r = client.stream(req, [](std::string_view) { return true; });
  // The stream had begun: its status stands, and its body broke off.
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 200);
  ASSERT_FALSE(r->body.ok());
  EXPECT_EQ(r->body.error(), send_error(req.url));

  // A stream that never began is no answer at all.
  Answer silent = endless;
  // The request still carries its 150 ms limit, which runs out long before the 5 s delay, so no
  // status line has been seen.
  silent.delay = 5s;
  server.on("/silent", silent);
  req.url = server.url("/silent");
  const auto none = client.stream(req, [](std::string_view) { return true; });
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), send_error(req.url));
}

TEST_F(HttpStream, AStreamThatBreaksOffIsABrokenBody) {
  Answer broken;
  broken.headers = {{"Transfer-Encoding", "chunked"}};
  // Chunk sizes are hexadecimal: 9 covers "event: a" and its newline, while 30 promises 48 bytes
  // and only the 5 of "data:" follow.
  broken.body = "9\r\nevent: a\n\r\n30\r\ndata:";  // a chunk, then half of one and the end
  server.on("/events", broken);
  std::string got;
  Request req;
  req.url = server.url("/events");
  const auto r = make({.timeout = 5s}).stream(req, [&](std::string_view chunk) {
    got.append(chunk);
    return true;
  });
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_FALSE(r->body.ok());
  // Just the complete first chunk is compared, as the callback may also have received the partial
  // "data:".
  EXPECT_EQ(got.substr(0, 9), "event: a\n");
}

TEST_F(HttpStream, CallbackExceptionsReachTheCaller) {
  Answer events;
  events.chunks = {{0ms, "x"}};
  server.on("/events", events);
  Request req;
  req.url = server.url("/events");
  auto client = make();
  EXPECT_THROW(
      (void)client.stream(req, [](std::string_view) -> bool { throw std::runtime_error("boom"); }),
      std::runtime_error);
  // The exception is rethrown after the transfer has ended and the handle's pointers are cleared,
  // and unwinding releases the lock, so the same client can send again.
  server.on("/after", body("fine"));
  EXPECT_TRUE(client.get(server.url("/after")).ok()) << "the client stays usable";
}

}  // namespace
}  // namespace support::http::test
