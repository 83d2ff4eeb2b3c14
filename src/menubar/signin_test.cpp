// The AT Protocol sign-in: the handle, the daemon's event stream, the browser, and the closing
// status poll. The browser is a stand-in opener script that logs its arguments.
#include "menubar/signin.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "menubar/atproto.hpp"
#include "menubar/testing/fixture.hpp"

namespace vemlo::menubar {
namespace {

namespace fs = std::filesystem;
using support::loopback::Answer;
using support::loopback::Chunk;
using support::loopback::Recorded;
using testing::Harness;
using namespace std::chrono_literals;

const char* kLogin = "/v1/kestrun/atproto/login";
const char* kStatus = "/v1/kestrun/atproto/status";
// The full exchange of a sign-in, in order: the POST that starts it, then the one closing status
// poll. Tests compare it whole with the harness's request list, so an extra, missing or swapped
// request fails them.
const std::vector<std::string> kBoth = {std::string("POST ") + kLogin, std::string("GET ") + kStatus};

// One app with its own loopback daemon for each test or table row, so requests, events and the
// record start fresh. Script the login answer before calling login() wherever the sign-in is
// expected to get as far as the POST.
struct SignIn {
  Harness h;
  support::loopback::Server& network = h.network();  // for the profile read of a session

  // With this 404 the closing poll turns the pending record into "none", as OneSignInAtATime
  // checks. Tests that need a session set their own status answer over it.
  SignIn() { h.daemon().on(kStatus, {.status = 404}); }
  std::shared_ptr<atproto::Atproto> atp() { return h.app().state<atproto::Atproto>(); }
  std::string record() { return atproto::to_json(atproto::current(h.app())); }
  // Goes through the panel page's command call rather than calling the sign-in directly, and comes
  // back only once that call is answered. A test that must act while a sign-in waits has to use
  // page_call itself.
  platform::fake::Answer login(const std::string& handle) { return h.call("atproto_login", {{"handle", handle}}); }
  void stream(std::vector<std::string> pieces) {
    Answer answer;
    // Each piece stays a chunk of its own, so a test decides where the body is cut, even in the
    // middle of a line or a character.
    for (auto& piece : pieces) answer.chunks.push_back({0ms, std::move(piece)});
    h.daemon().on(kLogin, answer);
  }
  // The links handed to the desktop's opener, in order.
  std::vector<std::string> opened() { return h.shell().desktop().opened(); }
  bool opener_ran() { return !h.shell().desktop().opened().empty(); }
};

// A block as the sign-in reads it: cut by the stream parser, then read as the sign-in's event.
std::optional<std::pair<std::string, nlohmann::json>> read_block(const std::string& block) {
  support::event_stream::Parser parser;
  std::vector<support::event_stream::Event> events;
  // The added blank line ends blocks that a row leaves open, such as one whose last line is "data:
  // 1" with no line end.
  EXPECT_TRUE(parser.feed(block + "\n\n", [&](support::event_stream::Event e) { events.push_back(std::move(e)); }));
  // A block that yields no event and an event the sign-in cannot use both come out as nullopt, so
  // a row does not tell them apart.
  if (events.empty()) return std::nullopt;
  return atproto::sse_event(events.front());
}

// Pins the rules for a single block. The last "event" and the last "data" line win, so "data: 1"
// followed by "data: [2]" gives [2], not the two joined. Field names are case-sensitive and must
// start the line, the two fields may come in either order, and whitespace around a value is
// trimmed, Unicode spaces included.
TEST(SignInEvent, Blocks) {
  using Json = nlohmann::json;
  struct Case {
    std::string block;
    // nullopt means the block is skipped. An empty name after "event:" still counts, but a block
    // with no such line does not. Likewise "data: null" is an event, while an empty "data:" is
    // not, since nothing is not JSON.
    std::optional<std::pair<std::string, Json>> event;
  } cases[] = {
      {"event: signed_in\ndata: {}\n\n", std::pair{"signed_in", Json::object()}},
      {"event:signed_in\r\ndata:{\"a\":1}\r\n", std::pair{"signed_in", Json{{"a", 1}}}},
      {"data: 1\nevent: later\n", std::pair{"later", Json(1)}},
      {"event: a\nevent: b\ndata: 1", std::pair{"b", Json(1)}},
      {"event:\ndata: 1\n", std::pair{"", Json(1)}},
      {"event: a\ndata: 1\ndata: [2]\n", std::pair{"a", Json{2}}},
      {"event: \u00a0a\u3000\ndata:\u00a0\"x\"\t\n", std::pair{"a", Json("x")}},
      {": comment\nid: 7\nretry: 5\nevent: a\ndata: null\n", std::pair{"a", Json()}},
      {"event: a\ndata: 1\ndata: nope\n", std::nullopt},
      {"event: a\ndata:\n", std::nullopt},
      {"event: a\ndata: 1\ndata:\n", std::nullopt},
      {"event: a\n\n", std::nullopt},
      {"data: {}\n\n", std::nullopt},
      {"Event: a\ndata: 1\n", std::nullopt},
      {" event: a\ndata: 1\n", std::nullopt},
      {"event: a\nDATA: 1\n", std::nullopt},
      {"event: a\ndat\n", std::nullopt},
      {"", std::nullopt},
      // A line without its colon is no field: "data" leaves the data as it was, "event" names nothing.
      {"event: a\ndata: 1\ndata\n", std::pair{"a", Json(1)}},
      {"event\ndata: 1\n", std::nullopt},
      {"event: caf\xc3\xa9\ndata: \"\xff\"\n", std::pair{"caf\xc3\xa9", Json("\xef\xbf\xbd")}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_block(c.block), c.event) << c.block;
}

// A "reason" string in a JSON object wins even when it is empty, so a 500 with an empty reason
// gives "". A number, an array, HTML or an empty body falls back to the status code and its
// phrase, with a placeholder for a code such as 599 that has none.
TEST(SignInReason, FromTheBodyOrTheStatus) {
  struct Case {
    const char* body;
    long status;
    const char* reason;
  } cases[] = {
      {R"({"reason":"handle not found"})", 400, "handle not found"},
      {R"({"reason":""})", 500, ""},
      {R"({"reason":5})", 502, "The daemon answered 502 Bad Gateway"},
      {R"({"error":"x"})", 500, "The daemon answered 500 Internal Server Error"},
      {R"(["reason"])", 404, "The daemon answered 404 Not Found"},
      {"<html>Bad Gateway</html>", 502, "The daemon answered 502 Bad Gateway"},
      {"", 599, "The daemon answered 599 <unknown status code>"},
  };
  for (const auto& c : cases) EXPECT_EQ(atproto::reason(c.body, c.status), c.reason) << c.body;
}

// The order of the steps shows in the rows: outer whitespace goes first, then the leading "@"
// signs, so "  @@Alice.Example  " is sent as "alice.example". Nothing is trimmed after the "@", so
// "@ Bob" becomes " bob", and an "@" inside the handle stays. Lowercasing reaches beyond ASCII.
TEST(SignIn, SendsTheNormalisedHandle) {
  struct Case {
    const char* typed;
    const char* sent;
  } cases[] = {
      {"  @@Alice.Example  ", "alice.example"},
      {"\u00a0\tbob.test\u3000", "bob.test"},
      {"@ Bob", " bob"},
      {"\u00c9MILE.test", "\u00e9mile.test"},
      {"a@B", "a@b"},
  };
  for (const auto& c : cases) {
    SignIn s;
    s.stream({"event: signed_in\ndata: {}\n\n"});
    auto answer = s.login(c.typed);
    EXPECT_TRUE(answer.ok) << answer.payload;
    auto requests = s.h.daemon().requests();
    // The POST and the closing poll. This one is an ASSERT because the lines below index into the
    // list.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_EQ(requests[0].body, nlohmann::json({{"user_handle", c.sent}}).dump());
    // The pending record already carries the normalised handle, so the page shows the same text
    // that the daemon was sent.
    EXPECT_EQ(s.h.events("atproto://state").front(), R"({"state":"pending","handle":)" + nlohmann::json(c.sent).dump() + "}");
  }
}

TEST(SignIn, EarlyRefusalsChangeNothing) {
  // Each of these is empty once whitespace and "@" are stripped. The refusal must come before any
  // side effect: no POST, no closing poll, no pending event, and a clear flag, or the next attempt
  // would be turned away.
  for (const char* typed : {"", "   ", "@", "@@@", " @@ "}) {
    SignIn s;
    auto answer = s.login(typed);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, "A handle is needed");
    EXPECT_TRUE(s.h.requests().empty()) << typed;
    EXPECT_TRUE(s.h.events("atproto://state").empty());
    EXPECT_FALSE(s.atp()->signing_in.load());
  }
  SignIn s;
  // A sign-in under way is set up by hand, as its record and its flag, so this check needs no
  // second thread. The refused call must leave both as they are.
  atproto::set(s.h.app(), atproto::Pending{"first.test"});
  s.atp()->signing_in = true;
  auto answer = s.login("second.test");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.payload, "A sign-in is already waiting");
  EXPECT_TRUE(s.h.requests().empty());
  EXPECT_TRUE(s.atp()->signing_in.load());  // the sign-in under way keeps it
  EXPECT_EQ(s.record(), R"({"state":"pending","handle":"first.test"})");
}

// Every ending after the request: its answer, `signing_in` cleared, and one closing poll whose
// result the record shows by the time the call settles.
TEST(SignIn, Endings) {
  struct Case {
    const char* what;
    Answer answer;
    // An empty string here is a failure with an empty message, not a success, so the checks below
    // compare with null.
    const char* error;  // null: success
  } cases[] = {
      {"signed in", {.chunks = {{0ms, "event: signed_in\ndata: \"whatever\"\n\n"}}}, nullptr},
      {"skipped blocks first",
       {.chunks = {{0ms, "event: progress\ndata: {}\n\n: keep-alive\n\n"}, {0ms, "event: signed_in\ndata: {}\n\n"}}},
       nullptr},
      {"error with a reason", {.chunks = {{0ms, "event: error\ndata: {\"reason\":\"consent refused\"}\n\n"}}},
       "consent refused"},
      {"error with an empty reason", {.chunks = {{0ms, "event: error\ndata: {\"reason\":\"\"}\n\n"}}}, ""},
      {"error without a reason", {.chunks = {{0ms, "event: error\ndata: {}\n\n"}}}, "The sign in failed"},
      {"error with a number", {.chunks = {{0ms, "event: error\ndata: {\"reason\":7}\n\n"}}}, "The sign in failed"},
      {"the second data line", {.chunks = {{0ms, "event: error\ndata: {\"reason\":\"a\"}\ndata: {\"reason\":\"b\"}\n\n"}}},
       "b"},
      {"ended early", {.chunks = {{0ms, "event: progress\ndata: {}\n\n"}}},
       "The daemon closed the sign in before it finished"},
      {"a block without data", {.chunks = {{0ms, "event: signed_in\n\n"}}},
       "The daemon closed the sign in before it finished"},
      {"a second data line that is not JSON", {.chunks = {{0ms, "event: signed_in\ndata: {}\ndata: {\n\n"}}},
       "The daemon closed the sign in before it finished"},
      {"CRLF blocks are never cut", {.chunks = {{0ms, "event: signed_in\r\ndata: {}\r\n\r\n"}}},
       "The daemon closed the sign in before it finished"},
      {"an unfinished block", {.chunks = {{0ms, "event: signed_in\ndata: {}\n"}}},
       "The daemon closed the sign in before it finished"},
      {"502 not JSON", {.status = 502, .body = "<html>bad gateway</html>"}, "The daemon answered 502 Bad Gateway"},
      {"409 with a reason", {.status = 409, .body = R"({"reason":"already signed in"})"}, "already signed in"},
      {"authorize without url", {.chunks = {{0ms, "event: authorize\ndata: {\"uri\":\"https://a.example\"}\n\n"}}},
       "The sign in came without a url"},
      {"authorize with a number", {.chunks = {{0ms, "event: authorize\ndata: {\"url\":7}\n\n"}}},
       "The sign in came without a url"},
      {"authorize with a string", {.chunks = {{0ms, "event: authorize\ndata: \"https://a.example\"\n\n"}}},
       "The sign in came without a url"},
  };
  // The CRLF row hinges on how the stream is cut: "\r\n\r\n" holds no two adjacent line feeds, so
  // the stream ends with its block still open. SignInEvent can read carriage returns only because
  // read_block adds a "\n\n" of its own.
  for (const auto& c : cases) {
    SignIn s;
    s.h.daemon().on(kLogin, c.answer);
    // The poll reports a session even for rows that fail. A record that ends as this session shows
    // that the poll ran after the pending record was set and that its result was applied.
    s.h.daemon().on(kStatus, {.body = R"({"data":{"handle":"alice.test","did":"did:plc:abc"}})"});
    auto answer = s.login("alice.test");
    SCOPED_TRACE(c.what);
    EXPECT_EQ(answer.ok, c.error == nullptr);
    if (c.error) {
      EXPECT_EQ(answer.payload, c.error);
    }
    EXPECT_EQ(s.h.requests(), kBoth);
    EXPECT_FALSE(s.atp()->signing_in.load());
    auto events = s.h.events("atproto://state");
    // Pending at the start, then the one change made by the closing poll. A failed stream
    // publishes no record of its own.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], R"({"state":"pending","handle":"alice.test"})");
    EXPECT_EQ(s.record(), R"({"state":"session","handle":"alice.test","did":"did:plc:abc",)"
                          R"("displayName":null,"avatar":null,"pds":null})");
    EXPECT_FALSE(s.opener_ran());
  }
}

TEST(SignIn, BlocksAcrossChunks) {
  SignIn s;
  // One event cut in three, and the next block in the same chunk as the end of the first.
  s.stream({"event: pro", "gress\ndata: {", "}\n\nevent: error\nda", "ta: {\"reason\":\"caf\xc3",
            "\xa9\"}\n", "\n"});
  // The progress block is skipped and the error block behind it is still read whole. The bytes
  // have to be joined before they are decoded: a lone \xc3 is not valid UTF-8, so decoding chunk
  // by chunk would spoil the reason.
  auto answer = s.login("alice.test");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.payload, "caf\xc3\xa9");  // the split character survives
}

// The stream's blocks are capped: one that grows past the cap ends the sign-in, ended or not.
TEST(SignIn, ABlockPastTheCapEndsIt) {
  // Exactly as long as the cap, so the text around it tips the block over: the 23 bytes before it
  // already make 1048599. A valid signed_in follows in both rows and must not rescue the sign-in.
  const std::string big(1u << 20, 'x');
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
  } cases[] = {
      {"never ended", {"event: progress\ndata: \"", big, "\"\n\n", "event: signed_in\ndata: {}\n\n"}},
      {"ended in the same chunk", {"event: progress\ndata: \"" + big + "\"\n\nevent: signed_in\ndata: {}\n\n"}},
  };
  for (const auto& c : cases) {
    SignIn s;
    s.stream(c.pieces);
    auto answer = s.login("alice.test");
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, "the sign in sent more than 1048576 bytes without ending an event");
    EXPECT_EQ(s.h.requests(), kBoth);
    EXPECT_FALSE(s.atp()->signing_in.load());
  }
}

TEST(SignIn, AuthorizeOpensTheBrowserAndWaits) {
  SignIn s;
  // The space, ";" and "$(id)" would be split or run if the link passed through a shell. It has to
  // arrive as one unchanged argument.
  std::string url = "https://auth.example/oauth/authorize?request_uri=urn:x&state=a b;$(id)";
  s.stream({"event: authorize\ndata: " + nlohmann::json({{"url", url}}).dump() + "\n\n",
            "event: authorize\ndata: {\"url\":\"HTTP://auth.example/again\"}\n\n", "event: signed_in\ndata: {}\n\n"});
  auto answer = s.login("alice.test");
  EXPECT_TRUE(answer.ok) << answer.payload;
  // A second authorize opens the browser again rather than being ignored, and the scheme is
  // matched without regard to case.
  EXPECT_EQ(s.opened(), (std::vector<std::string>{url, "HTTP://auth.example/again"}));
}

TEST(SignIn, OnlyWebLinksReachTheBrowser) {
  // Other schemes, a link without a scheme, an empty one and a bare "https" are all refused, and
  // the refusal ends the sign-in although signed_in follows.
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "mailto:a@b.example", "about:blank",
                          "//auth.example/x", "auth.example", "", "https"}) {
    SignIn s;
    s.stream({"event: authorize\ndata: " + nlohmann::json({{"url", url}}).dump() + "\n\n",
              "event: signed_in\ndata: {}\n\n"});
    auto answer = s.login("alice.test");
    EXPECT_FALSE(answer.ok) << url;
    EXPECT_EQ(answer.payload, "Could not open the browser: the address is not a web link");
    EXPECT_EQ(s.h.requests(), kBoth);
    EXPECT_FALSE(s.atp()->signing_in.load());
    // Gives an opener started by mistake time to log its arguments; without the wait the next
    // check could pass too early.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(s.opener_ran()) << url;
  }
}

TEST(SignIn, AnOpenerThatCannotStart) {
  SignIn s;
  s.h.shell().desktop().set_open_fails("No such file or directory");
  s.stream({"event: authorize\ndata: {\"url\":\"https://auth.example\"}\n\n", "event: signed_in\ndata: {}\n\n"});
  auto answer = s.login("alice.test");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.payload, "Could not open the browser: No such file or directory");
  EXPECT_EQ(s.h.requests(), kBoth);
}

TEST(SignIn, NoDaemonLeavesThePendingRecord) {
  SignIn s;
  std::string base;
  {
    // Lives just long enough to supply an address, then goes out of scope so that nothing listens
    // there.
    support::loopback::Server gone;
    base = gone.url();
  }
  // The harness gave the app its own copy of the link, so the address is changed in that copy.
  s.h.app().state<Link>()->base = base;
  auto answer = s.login("alice.test");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.payload, "error sending request for url (" + base + kLogin + ")");
  // The closing poll failed too: the record waits for a usable status read.
  EXPECT_EQ(s.record(), R"({"state":"pending","handle":"alice.test"})");
  // The POST and the closing poll both fail, yet the count is one.
  EXPECT_EQ(s.atp()->failures.load(), 1u);
  EXPECT_FALSE(s.atp()->signing_in.load());
}

TEST(SignIn, TimeLimits) {
  struct Case {
    const char* what;
    Answer answer;
    bool answered;
  } cases[] = {
      {"the POST is never answered", {.delay = 30s}, false},
      {"the stream stays silent", {.never_finish = true}, true},
  };
  for (const auto& c : cases) {
    Link link = Link::defaults();
    // Set before the harness is built, because the harness copies the link. SignIn is not used
    // here since it builds its harness with the default limits.
    link.login_limit = 300ms;
    Harness h(link);
    h.daemon().on(kLogin, c.answer);
    h.daemon().on(kStatus, {.status = 404});
    auto answer = h.call("atproto_login", {{"handle", "alice.test"}});
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, c.answered ? "error sending request for url (" + h.daemon().url(kLogin) + ")"
                                         : "The browser did not come back in time");
    // The closing poll runs after a time-out as well: its 404 has replaced the pending record.
    EXPECT_EQ(atproto::to_json(atproto::current(h.app())), R"({"state":"none"})");
    h.daemon().stop();
  }
}

TEST(SignIn, OneSignInAtATime) {
  SignIn s;
  // The first sign-in has to block in a task of its own while this thread makes the second call.
  s.h.shell().set_threaded_tasks(true);
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  s.h.daemon().handle(kLogin, [&](const Recorded&) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, 10s, [&] { return open; });
    return Answer{.chunks = {{0ms, "event: signed_in\ndata: {}\n\n"}}};
  });
  auto first = s.h.shell().page_call("panel", "command", "atproto_login", {{"handle", "alice.test"}});
  // Once the POST has arrived the first sign-in is surely under way, so the second call cannot
  // overtake it.
  ASSERT_TRUE(s.h.daemon().wait_for_requests(1, 5s));
  auto second = s.login("bob.test");
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.payload, "A sign-in is already waiting");
  EXPECT_EQ(s.record(), R"({"state":"pending","handle":"alice.test"})");
  EXPECT_TRUE(s.atp()->signing_in.load());
  {
    // The flag changes under the mutex the handler waits with, so the wake-up cannot fall between
    // its check and its wait.
    std::lock_guard lock(mu);
    open = true;
  }
  cv.notify_all();
  // The main queue has to keep running here, or work the first call hands to the main thread would
  // never be done.
  ASSERT_TRUE(s.h.shell().drain_until([&] { return first.wait_for(0ms) == std::future_status::ready; }));
  s.h.shell().join_tasks();
  EXPECT_TRUE(first.get().ok) << first.get().payload;
  // Still one POST and one poll: the refused call sent nothing.
  EXPECT_EQ(s.h.requests(), kBoth);
  EXPECT_FALSE(s.atp()->signing_in.load());
  EXPECT_EQ(s.record(), R"({"state":"none"})");
}

}  // namespace
}  // namespace vemlo::menubar
