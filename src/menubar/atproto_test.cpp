// The AT Protocol identity mirror: the status poll and its failure count, the profile cache and
// the profile reads. The public network is a second loopback server here; the personal data
// server is https only, so the steps after it are tested on their own with a plain http base.
#include <gtest/gtest.h>

#include "menubar/atproto.hpp"
#include "menubar/testing.hpp"
#include "support/base64.hpp"

namespace vemlo::menubar {
namespace {

using support::loopback::Answer;
using support::loopback::Recorded;
using testing::Harness;
using namespace std::chrono_literals;

const char* kStatus = "/v1/kestrun/atproto/status";
const char* kSession = R"({"data":{"handle":"alice.test","did":"did:plc:abc"}})";
const char* kBare = R"({"state":"session","handle":"alice.test","did":"did:plc:abc","displayName":null,"avatar":null,"pds":null})";

// The daemon on one loopback server, the did:plc directory on another.
struct Net {
  Harness h;
  support::loopback::Server& network = h.network();

  std::shared_ptr<atproto::Atproto> atp() { return h.app().state<atproto::Atproto>(); }
  std::string record() { return atproto::to_json(atproto::atproto_state(h.app())); }
  void poll() { atproto::poll(h.app(), *h.polling); }
  std::vector<std::string> reads() {
    std::vector<std::string> out;
    for (const auto& r : network.requests()) out.push_back(r.method + " " + r.path);
    return out;
  }
};

std::string document(const std::string& endpoint) {
  return R"({"id":"did:plc:abc","service":[{"id":"#atproto_pds","type":"AtprotoPersonalDataServer","serviceEndpoint":")" +
         endpoint + R"("}]})";
}

TEST(AtprotoParse, Cases) {
  struct Case {
    const char* body;
    const char* record;
  } cases[] = {
      {kSession, kBare},
      {R"({"data":{"handle":" Alice.Test ","did":"not a did","extra":1},"more":2})",
       R"({"state":"session","handle":" Alice.Test ","did":"not a did","displayName":null,"avatar":null,"pds":null})"},
      {R"({"data":{"handle":"","did":"did:plc:abc"}})", R"({"state":"unknown"})"},
      {R"({"data":{"handle":"alice.test","did":""}})", R"({"state":"unknown"})"},
      {R"({"data":{"handle":"alice.test"}})", R"({"state":"unknown"})"},
      {R"({"data":{"handle":"alice.test","did":7}})", R"({"state":"unknown"})"},
      {R"({"data":null})", R"({"state":"unknown"})"},
      {R"({"data":[]})", R"({"state":"unknown"})"},
      {R"({"handle":"alice.test","did":"did:plc:abc"})", R"({"state":"unknown"})"},
      {R"([{"data":{"handle":"alice.test","did":"did:plc:abc"}}])", R"({"state":"unknown"})"},
      {"{}", R"({"state":"unknown"})"},
      {"not json", R"({"state":"unknown"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(atproto::to_json(atproto::parse(c.body)), c.record) << c.body;
}

// A usable answer sets its record at once and resets the failure count.
TEST(AtprotoPoll, UsableAnswers) {
  struct Case {
    Answer answer;
    const char* record;
  } cases[] = {
      {{.status = 404}, R"({"state":"none"})"},
      {{.status = 404, .body = "not json"}, R"({"state":"none"})"},
      {{.body = kSession}, kBare},
      {{.status = 201, .body = kSession}, kBare},
      {{.body = R"({"data":{"handle":"","did":"did:plc:abc"}})"}, R"({"state":"unknown"})"},
      {{.body = "{}"}, R"({"state":"unknown"})"},
  };
  for (const auto& c : cases) {
    Net net;
    atproto::set(net.h.app(), atproto::Pending{"before"});
    net.atp()->failures = 2;
    net.h.daemon().on(kStatus, c.answer);
    net.poll();
    SCOPED_TRACE(c.record);
    EXPECT_EQ(net.h.requests(), std::vector<std::string>{std::string("GET ") + kStatus});
    EXPECT_EQ(net.record(), c.record);
    EXPECT_EQ(net.h.events("atproto://state").back(), c.record);
    EXPECT_EQ(net.atp()->failures.load(), 0u);
  }
}

TEST(AtprotoPoll, TheThirdFailureInARowMakesItUnknown) {
  Net net;
  // The drop comes first, on a fresh connection: a client may retry a reused one once.
  net.h.daemon().on_sequence(kStatus, {{.close = true},
                                       {.status = 500},
                                       {.body = kSession},
                                       {.status = 503},
                                       {.status = 302},
                                       {.status = 400, .body = kSession}});
  net.atp()->profiles.fetching = "did:plc:abc";  // no profile read in this test
  net.poll();
  net.poll();
  EXPECT_EQ(net.atp()->failures.load(), 2u);
  EXPECT_EQ(net.record(), R"({"state":"unknown"})");  // as it started: nothing was set
  EXPECT_TRUE(net.h.events("atproto://state").empty());
  net.poll();  // a session resets the count
  EXPECT_EQ(net.atp()->failures.load(), 0u);
  EXPECT_EQ(net.record(), kBare);
  net.poll();
  net.poll();
  EXPECT_EQ(net.atp()->failures.load(), 2u);
  EXPECT_EQ(net.record(), kBare);
  net.poll();
  EXPECT_EQ(net.atp()->failures.load(), 3u);
  EXPECT_EQ(net.record(), R"({"state":"unknown"})");
  EXPECT_EQ(net.h.events("atproto://state").back(), R"({"state":"unknown"})");

  // The count saturates.
  net.atp()->failures = UINT32_MAX;
  net.poll();
  EXPECT_EQ(net.atp()->failures.load(), UINT32_MAX);
}

TEST(AtprotoPoll, NothingMovesWhileSigningIn) {
  Net net;
  atproto::set(net.h.app(), atproto::Pending{"alice.test"});
  net.atp()->failures = 2;
  net.atp()->signing_in = true;
  net.h.daemon().on(kStatus, {.status = 500});
  net.poll();
  EXPECT_TRUE(net.h.requests().empty());
  EXPECT_EQ(net.atp()->failures.load(), 2u);
  EXPECT_EQ(net.record(), R"({"state":"pending","handle":"alice.test"})");
}

// A poll under way when a sign-in begins drops its outcome, whatever it was.
TEST(AtprotoPoll, APollOverlappingASignInLeavesNoTrace) {
  for (Answer answer : {Answer{.status = 500}, Answer{.body = kSession}, Answer{.status = 404}}) {
    Net net;
    atproto::set(net.h.app(), atproto::Pending{"alice.test"});
    net.atp()->failures = 2;
    auto atp = net.atp();
    net.h.daemon().handle(kStatus, [atp, answer](const Recorded&) {
      atp->signing_in = true;
      return answer;
    });
    net.poll();
    SCOPED_TRACE(answer.status);
    EXPECT_EQ(net.h.daemon().request_count(), 1u);
    EXPECT_EQ(net.atp()->failures.load(), 2u);
    EXPECT_EQ(net.record(), R"({"state":"pending","handle":"alice.test"})");
    EXPECT_EQ(net.h.events("atproto://state").size(), 1u);
    EXPECT_EQ(net.h.shell().pending_tasks(), 0u);  // no profile read either
  }
}

TEST(AtprotoDress, FromTheCacheWithoutARead) {
  Net net;
  auto avatar = std::make_shared<const std::string>("data:image/png;base64,AAAA");
  net.atp()->profiles.last = std::make_pair(std::string("did:plc:abc"), atproto::Profile{"Alice", avatar, "https://pds.example"});
  net.h.daemon().on(kStatus, {.body = kSession});
  net.poll();
  net.poll();
  net.h.settle();
  const char* dressed = R"({"state":"session","handle":"alice.test","did":"did:plc:abc","displayName":"Alice",)"
                        R"("avatar":"data:image/png;base64,AAAA","pds":"https://pds.example"})";
  EXPECT_EQ(net.h.events("atproto://state"), std::vector<std::string>{dressed});
  EXPECT_TRUE(net.reads().empty());
  auto session = std::get<atproto::Session>(atproto::atproto_state(net.h.app()));
  EXPECT_EQ(session.avatar, avatar);  // shared with the cache, not copied
}

TEST(AtprotoDress, OneReadPerDidAndNoRetryFor120Seconds) {
  Net net;
  net.h.daemon().on(kStatus, {.body = kSession});
  net.network.on("/plc/did:plc:abc", {.status = 404});
  net.poll();
  EXPECT_EQ(net.h.events("atproto://state"), std::vector<std::string>{kBare});
  EXPECT_EQ(net.atp()->profiles.fetching, "did:plc:abc");
  net.poll();  // the read has not run yet: no second one
  EXPECT_EQ(net.h.shell().pending_tasks(), 1u);
  net.h.settle();
  EXPECT_EQ(net.reads(), std::vector<std::string>{"GET /plc/did:plc:abc"});
  EXPECT_FALSE(net.atp()->profiles.fetching);
  ASSERT_TRUE(net.atp()->profiles.failed);
  EXPECT_EQ(net.atp()->profiles.failed->first, "did:plc:abc");
  EXPECT_EQ(net.atp()->profiles.failed->second, net.h.clock().now());
  EXPECT_EQ(net.record(), kBare);

  net.h.clock().advance(119s + 999ms);
  net.poll();
  EXPECT_EQ(net.h.shell().pending_tasks(), 0u);
  net.h.clock().advance(1ms);
  net.poll();
  EXPECT_EQ(net.h.shell().pending_tasks(), 1u);
  net.h.settle();
  EXPECT_EQ(net.reads().size(), 2u);
  EXPECT_EQ(net.h.events("atproto://state").size(), 1u);  // nothing to show from a failed read
}

// Only the same DID holds a read back; another DID in the cache does not.
TEST(AtprotoDress, AnotherDidInTheCacheStartsARead) {
  struct Case {
    bool fetching;
    bool failed;
  } cases[] = {{true, false}, {false, true}, {true, true}};
  for (const auto& c : cases) {
    Net net;
    if (c.fetching) net.atp()->profiles.fetching = "did:plc:other";
    if (c.failed) net.atp()->profiles.failed = std::make_pair(std::string("did:plc:other"), net.h.clock().now());
    net.atp()->profiles.last = std::make_pair(std::string("did:plc:other"), atproto::Profile{"Other", nullptr, "https://pds.example"});
    auto state = atproto::dress(net.h.app(), atproto::parse(kSession));
    EXPECT_EQ(atproto::to_json(state), kBare);
    EXPECT_EQ(net.atp()->profiles.fetching, "did:plc:abc");
    EXPECT_EQ(net.h.shell().pending_tasks(), 1u);
  }
}

TEST(AtprotoDress, LeavesOtherRecordsAlone) {
  Net net;
  for (atproto::State state : {atproto::State(atproto::Unknown{}), atproto::State(atproto::None{}),
                               atproto::State(atproto::Pending{"alice.test"})}) {
    EXPECT_EQ(atproto::dress(net.h.app(), state), state);
  }
  EXPECT_EQ(net.h.shell().pending_tasks(), 0u);
}

TEST(AtprotoRead, AFailedReadKeepsAnotherDidsFetch) {
  Net net;
  net.atp()->profiles.fetching = "did:plc:other";
  net.atp()->profiles.last = std::make_pair(std::string("did:plc:other"), atproto::Profile{});
  atproto::spawn_read(net.h.app(), "did:plc:abc");
  net.h.settle();
  EXPECT_EQ(net.atp()->profiles.fetching, "did:plc:other");
  ASSERT_TRUE(net.atp()->profiles.failed);
  EXPECT_EQ(net.atp()->profiles.failed->first, "did:plc:abc");
  EXPECT_EQ(net.atp()->profiles.last->first, "did:plc:other");
}

TEST(AtprotoDressIn, OnlyTheSessionOfThatDid) {
  Net net;
  atproto::Profile profile{"Alice", std::make_shared<const std::string>("data:image/gif;base64,R0lG"), "https://p.example"};
  atproto::dress_in(net.h.app(), "did:plc:abc", profile);  // no session yet
  atproto::set(net.h.app(), atproto::parse(kSession));
  atproto::dress_in(net.h.app(), "did:plc:xyz", profile);
  EXPECT_EQ(net.record(), kBare);
  atproto::dress_in(net.h.app(), "did:plc:abc", profile);
  atproto::Profile same{"Alice", std::make_shared<const std::string>("data:image/gif;base64,R0lG"), "https://p.example"};
  atproto::dress_in(net.h.app(), "did:plc:abc", same);  // equal text, another copy: no event
  EXPECT_EQ(net.h.events("atproto://state"),
            (std::vector<std::string>{
                kBare, R"({"state":"session","handle":"alice.test","did":"did:plc:abc","displayName":"Alice",)"
                       R"("avatar":"data:image/gif;base64,R0lG","pds":"https://p.example"})"}));
}

TEST(AtprotoDidDocUrl, Cases) {
  Net net;
  std::string plc = net.network.url("/plc/");
  std::string longest = "did:plc:" + std::string(248, 'a');
  struct Case {
    std::string did;
    std::optional<std::string> url;
  } cases[] = {
      {"did:plc:abc", plc + "did:plc:abc"},
      {"did:plc:", plc + "did:plc:"},
      {longest, plc + longest},
      {longest + "a", std::nullopt},
      {"did:plc", std::nullopt},
      {"did:plc:a/b", std::nullopt},
      {"did:plc:a%2fb", std::nullopt},
      {"did:plc:a b", std::nullopt},
      {"did:plc:a?b", std::nullopt},
      {"DID:PLC:abc", std::nullopt},
      {"did:PLC:abc", std::nullopt},
      {"did:key:z6Mk", std::nullopt},
      {"did:web:example.com", "https://example.com/.well-known/did.json"},
      {"did:web:a-b_c.example", "https://a-b_c.example/.well-known/did.json"},
      {"did:web:", std::nullopt},
      {"did:web:localhost:8080", std::nullopt},
      {"did:web:example.com:user", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(atproto::did_doc_url(net.h.app(), c.did), c.url) << c.did;
}

TEST(AtprotoPdsFromDoc, Cases) {
  struct Case {
    std::string doc;
    std::optional<std::string> pds;
  } cases[] = {
      {document("https://pds.example"), "https://pds.example"},
      {document("https://pds.example//"), "https://pds.example"},
      {document("https://pds.example/path/"), "https://pds.example/path"},
      {document("http://pds.example"), std::nullopt},
      {document("HTTPS://pds.example"), std::nullopt},
      {document("https:/"), std::nullopt},
      {document("ftp://pds.example"), std::nullopt},
      // The first service of the type decides, even when a later one would do.
      {R"({"service":[{"type":"AtprotoPersonalDataServer","serviceEndpoint":"http://a.example"},)"
       R"({"type":"AtprotoPersonalDataServer","serviceEndpoint":"https://b.example"}]})",
       std::nullopt},
      {R"({"service":[{"type":"AtprotoPersonalDataServer"},)"
       R"({"type":"AtprotoPersonalDataServer","serviceEndpoint":"https://b.example"}]})",
       std::nullopt},
      {R"({"service":[7,{"type":"Other","serviceEndpoint":"https://a.example"},)"
       R"({"type":"AtprotoPersonalDataServer","serviceEndpoint":"https://b.example"}]})",
       "https://b.example"},
      {R"({"service":[{"type":"atprotopersonaldataserver","serviceEndpoint":"https://a.example"}]})", std::nullopt},
      {R"({"service":[{"type":"AtprotoPersonalDataServer","serviceEndpoint":["https://a.example"]}]})", std::nullopt},
      {R"({"service":[]})", std::nullopt},
      {R"({"service":{"type":"AtprotoPersonalDataServer","serviceEndpoint":"https://a.example"}})", std::nullopt},
      {R"({})", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(atproto::pds_from_doc(c.doc), c.pds) << c.doc;
}

TEST(AtprotoParseProfile, Cases) {
  using Avatar = std::optional<std::pair<std::string, std::string>>;
  auto avatar = [](const std::string& link, const std::string& mime) {
    return R"("avatar":{"$type":"blob","ref":{"$link":")" + link + R"("},"mimeType":")" + mime + R"(","size":10})";
  };
  std::string cid256(256, 'b');
  struct Case {
    std::string record;
    std::optional<std::string> name;
    Avatar avatar;
  } cases[] = {
      {R"({"value":{"displayName":"  Alice\u00a0",)" + avatar("bafk-1", "image/png") + "}}", "Alice",
       Avatar{{"bafk-1", "image/png"}}},
      {R"({"value":{)" + avatar("b", "image/gif") + "}}", std::nullopt, Avatar{{"b", "image/gif"}}},
      {R"({"value":{)" + avatar("b:c.d_e-f", "image/jpeg") + "}}", std::nullopt, Avatar{{"b:c.d_e-f", "image/jpeg"}}},
      {R"({"value":{)" + avatar(cid256, "image/webp") + "}}", std::nullopt, Avatar{{cid256, "image/webp"}}},
      {R"({"value":{"displayName":"Alice",)" + avatar(cid256 + "b", "image/png") + "}}", "Alice", std::nullopt},
      {R"({"value":{"displayName":"Alice",)" + avatar("bafk", "image/svg+xml") + "}}", "Alice", std::nullopt},
      {R"({"value":{"displayName":"Alice",)" + avatar("bafk", "IMAGE/PNG") + "}}", "Alice", std::nullopt},
      {R"({"value":{"displayName":"Alice",)" + avatar("", "image/png") + "}}", "Alice", std::nullopt},
      {R"({"value":{"displayName":"Alice",)" + avatar("a/b", "image/png") + "}}", "Alice", std::nullopt},
      {R"({"value":{"displayName":"Alice","avatar":{"ref":{"$link":"bafk"}}}})", "Alice", std::nullopt},
      {R"({"value":{"displayName":"Alice","avatar":{"ref":"bafk","mimeType":"image/png"}}})", "Alice", std::nullopt},
      {R"({"value":{"displayName":" \t\u3000"}})", std::nullopt, std::nullopt},
      {R"({"value":{"displayName":7}})", std::nullopt, std::nullopt},
      {R"({"displayName":"Alice"})", std::nullopt, std::nullopt},
      {R"({"value":"Alice"})", std::nullopt, std::nullopt},
      {"not json", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = atproto::parse_profile(c.record);
    EXPECT_EQ(parsed.display_name, c.name) << c.record;
    EXPECT_EQ(parsed.avatar, c.avatar) << c.record;
  }
}

// The bounded reads, with a small limit.
TEST(AtprotoBody, Limits) {
  support::loopback::Server server;
  server.on("/exact", {.body = std::string(16, 'x')});
  server.on("/over", {.body = std::string(17, 'x')});
  server.on("/chunks-exact", {.chunks = {{0ms, std::string(10, 'x')}, {0ms, std::string(6, 'x')}}});
  server.on("/chunks-over", {.chunks = {{0ms, std::string(10, 'x')}, {0ms, std::string(7, 'x')}}});
  server.on("/declared-over", {.headers = {{"Content-Length", "17"}}, .body = "short"});
  server.on("/empty", {});
  server.on("/missing", {.status = 404, .body = "no"});
  auto client = support::http::Client::build({.timeout = 5s}).value();
  struct Case {
    const char* path;
    std::optional<std::string> body;
    long status;
  } cases[] = {
      {"/exact", std::string(16, 'x'), 200},
      {"/over", std::nullopt, 200},
      {"/chunks-exact", std::string(16, 'x'), 200},
      {"/chunks-over", std::nullopt, 200},
      {"/declared-over", std::nullopt, 200},  // refused by its declared length, unread
      {"/empty", "", 200},
      {"/missing", std::nullopt, 404},
  };
  for (const auto& c : cases) {
    long status = 0;
    EXPECT_EQ(atproto::body(client, server.url(c.path), 16, &status), c.body) << c.path;
    EXPECT_EQ(status, c.status) << c.path;
  }
}

TEST(AtprotoBody, TextMustBeUtf8) {
  support::loopback::Server server;
  server.on("/latin1", {.body = "caf\xe9"});
  server.on("/utf8", {.body = "caf\xc3\xa9"});
  auto client = support::http::Client::build({.timeout = 5s}).value();
  EXPECT_EQ(atproto::body(client, server.url("/latin1"), 16), "caf\xe9");
  EXPECT_EQ(atproto::text(client, server.url("/latin1"), 16), std::nullopt);
  EXPECT_EQ(atproto::text(client, server.url("/utf8"), 16), "caf\xc3\xa9");
  EXPECT_EQ(atproto::text(client, server.url("/utf8"), 4), std::nullopt);
}

// The DID document's read, as the profile read makes it, up to the https-only server.
TEST(AtprotoResolvePds, TheDocumentThroughTheDirectory) {
  Net net;
  auto client = support::http::Client::build({.timeout = 5s}).value();
  std::string doc = document("https://pds.example//");
  net.network.on("/plc/did:plc:abc", {.body = doc + std::string(262144 - doc.size(), ' ')});
  EXPECT_EQ(atproto::resolve_pds(net.h.app(), client, "did:plc:abc"), "https://pds.example");
  EXPECT_EQ(net.reads(), std::vector<std::string>{"GET /plc/did:plc:abc"});

  net.network.on("/plc/did:plc:abc", {.body = doc + std::string(262145 - doc.size(), ' ')});
  EXPECT_EQ(atproto::resolve_pds(net.h.app(), client, "did:plc:abc"), std::nullopt);
}

// Every way the read fails before the personal data server: no profile, and no request for a
// DID that cannot be resolved.
TEST(AtprotoReadProfile, Failures) {
  std::string doc = document("https://pds.example");
  struct Case {
    std::string did;
    std::optional<Answer> answer;  // the directory's, when a request is expected
  } cases[] = {
      {"did:plc", std::nullopt},
      {"did:plc:" + std::string(249, 'a'), std::nullopt},
      {"did:plc:a/b", std::nullopt},
      {"did:plc:a%2f", std::nullopt},
      {"DID:PLC:abc", std::nullopt},
      {"did:web:localhost:8080", std::nullopt},
      {"did:plc:abc", Answer{.status = 404, .body = doc}},
      {"did:plc:abc", Answer{.status = 500, .body = doc}},
      {"did:plc:abc", Answer{.close = true}},
      {"did:plc:abc", Answer{.body = doc + std::string(262145 - doc.size(), ' ')}},
      {"did:plc:abc", Answer{.body = doc + " \xff"}},
      {"did:plc:abc", Answer{.body = document("http://pds.example")}},
      {"did:plc:abc", Answer{.body = R"({"service":[]})"}},
  };
  for (const auto& c : cases) {
    Net net;
    if (c.answer) net.network.on("/plc/did:plc:abc", *c.answer);
    EXPECT_EQ(atproto::read_profile(net.h.app(), c.did), std::nullopt) << c.did;
    EXPECT_EQ(net.network.request_count(), c.answer ? 1u : 0u) << c.did;
  }
}

// A DID that cannot be resolved is a failed read, held back like any other.
TEST(AtprotoReadProfile, AnUnresolvableDidIsRetriedAfter120Seconds) {
  Net net;
  net.h.daemon().on(kStatus, {.body = R"({"data":{"handle":"x.test","did":"DID:PLC:abc"}})"});
  net.poll();
  net.h.settle();
  ASSERT_TRUE(net.atp()->profiles.failed);
  EXPECT_EQ(net.atp()->profiles.failed->first, "DID:PLC:abc");
  net.h.clock().advance(60s);
  net.poll();
  EXPECT_EQ(net.h.shell().pending_tasks(), 0u);
  net.h.clock().advance(60s);
  net.poll();
  EXPECT_EQ(net.h.shell().pending_tasks(), 1u);
  net.h.settle();
  EXPECT_TRUE(net.network.requests().empty());
}

TEST(AtprotoBlobUri, TheAvatarAsADataUrl) {
  support::loopback::Server pds;
  auto client = support::http::Client::build({.timeout = 10s}).value();
  const char* path = "/xrpc/com.atproto.sync.getBlob";

  pds.on(path, {.body = std::string("\x89PNG\r\n\x1a\n", 8)});
  auto avatar = atproto::blob_uri(client, pds.url(), "did:plc:abc", "bafk-1", "image/png");
  ASSERT_TRUE(avatar);
  EXPECT_EQ(*avatar, "data:image/png;base64,iVBORw0KGgo=");
  EXPECT_EQ(pds.requests().back().path, "/xrpc/com.atproto.sync.getBlob?did=did:plc:abc&cid=bafk-1");

  std::string largest(2097152, '\x7f');
  pds.on(path, {.body = largest});
  avatar = atproto::blob_uri(client, pds.url(), "did:plc:abc", "bafk-1", "image/webp");
  ASSERT_TRUE(avatar);
  EXPECT_EQ(*avatar, "data:image/webp;base64," + support::base64(largest));

  struct Case {
    const char* what;
    Answer answer;
  } refused[] = {
      {"one byte more", {.body = largest + "x"}},
      {"declared above the limit", {.headers = {{"Content-Length", "2097153"}}, .body = "short"}},
      {"not found", {.status = 404, .body = "x"}},
      {"server error", {.status = 500, .body = "x"}},
      {"dropped", {.close = true}},
  };
  for (const auto& c : refused) {
    pds.on(path, c.answer);
    EXPECT_EQ(atproto::blob_uri(client, pds.url(), "did:plc:abc", "bafk-1", "image/png"), nullptr) << c.what;
  }
}

}  // namespace
}  // namespace vemlo::menubar
