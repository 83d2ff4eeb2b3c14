// Profile reading: the DID document's address and its server, the profile record, the avatar
// and the bounded reads. The did:plc directory is a loopback server of the harness; the personal
// data server is https only, so the steps after it are tested on their own with a plain http base.
#include "menubar/profile.hpp"

#include <gtest/gtest.h>

#include "menubar/testing/fixture.hpp"
#include "support/base64.hpp"

namespace vemlo::menubar {
namespace {

using support::loopback::Answer;
using testing::Harness;
using namespace std::chrono_literals;

struct Net {
  Harness h;
  support::loopback::Server& network = h.network();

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

TEST(ProfileDidDocUrl, Cases) {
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

TEST(ProfilePdsFromDoc, Cases) {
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

// A server address is "https://host[:port][/path]" and nothing more; anything else is no usable
// service. User info would go out as credentials, a query or a fragment would swallow the paths
// the reads append (an endpoint ending in "#" reads the server's root as the profile).
TEST(ProfilePdsFromDoc, OnlyAServerAndAPath) {
  struct Case {
    const char* endpoint;
    std::optional<std::string> pds;
  } cases[] = {
      {"https://pds.example:8443", "https://pds.example:8443"},
      {"https://pds.example:443/x/y%20z/", "https://pds.example:443/x/y%20z"},
      {"https://127.0.0.1", "https://127.0.0.1"},
      {"https://[::1]:2583", "https://[::1]:2583"},
      {"https://a-b_c.example/p@th:1", "https://a-b_c.example/p@th:1"},
      {"https://user:secret@pds.example", std::nullopt},
      {"https://user@pds.example", std::nullopt},
      {"https://@pds.example", std::nullopt},
      {"https://pds.example#", std::nullopt},
      {"https://pds.example/#", std::nullopt},
      {"https://pds.example/x#frag", std::nullopt},
      {"https://pds.example?", std::nullopt},
      {"https://pds.example/?repo=other", std::nullopt},
      {"https://pds.example:", std::nullopt},
      {"https://pds.example:0", std::nullopt},
      {"https://pds.example:65536", std::nullopt},
      {"https://pds.example:80a", std::nullopt},
      {"https://pds.example:1:2", std::nullopt},
      {"https://[::1", std::nullopt},
      {"https://[]", std::nullopt},
      {"https://[::1]x", std::nullopt},
      {"https:///path", std::nullopt},
      {"https://", std::nullopt},
      {"https://pds example", std::nullopt},
      {"https://pds.example/a b", std::nullopt},
      {"https://pds.example\\@evil.example", std::nullopt},
      {"https://pds.example/%zz", std::nullopt},
      {"https://pds.example/\u00e9", std::nullopt},
  };
  for (const auto& c : cases) {
    nlohmann::json service = {{"type", "AtprotoPersonalDataServer"}, {"serviceEndpoint", c.endpoint}};
    nlohmann::json doc = {{"service", nlohmann::json::array({service})}};
    EXPECT_EQ(atproto::pds_from_doc(doc.dump()), c.pds) << c.endpoint;
  }
}

TEST(ProfileParseRecord, Cases) {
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
TEST(ProfileBody, Limits) {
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

TEST(ProfileBody, TextMustBeUtf8) {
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
TEST(ProfileResolvePds, TheDocumentThroughTheDirectory) {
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
TEST(ProfileRead, Failures) {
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

TEST(ProfileBlobUri, TheAvatarAsADataUrl) {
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
