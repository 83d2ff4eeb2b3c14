/*
 * Checks which way a client's request goes, given the proxy variables in the environment and the
 * client's direct option. The fixture clears those variables before a test and puts them back
 * after it, so a test sees just the settings it makes. Two local servers play target and proxy,
 * and their request counts show which was reached.
 */
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "http_test_util.hpp"

namespace support::http::test {
namespace {

// Proxy settings come from the environment; each test here sets them and puts them back.
class HttpProxies : public Http {
 protected:
  static constexpr const char* NAMES[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                          "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  void SetUp() override {
    for (const char* n : NAMES) {
      const char* v = std::getenv(n);
      // The value is copied before unsetenv, since getenv's pointer need not outlive a change.
      // nullopt marks a variable that was unset, which TearDown tells apart from an empty one.
      saved_.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(n);
    }
  }
  void TearDown() override {
    for (const auto& [n, v] : saved_) {
      if (v) {
        setenv(n.c_str(), v->c_str(), 1);
      } else {
        unsetenv(n.c_str());
      }
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  Server proxy;
};

TEST_F(HttpProxies, DirectClientIgnoresEveryProxySetting) {
  server.on("/", body("direct"));
  for (const char* n : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) setenv(n, proxy.url().c_str(), 1);
  const auto r = make({.direct = true}).get(server.url("/"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->body.value(), "direct");
  EXPECT_EQ(proxy.request_count(), 0u);
}

TEST_F(HttpProxies, OutsideClientAcceptsHttpsOnly) {
  server.on("/", body("plain"));
  const auto r = make({.direct = false}).get(server.url("/"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "only https is allowed for url (" + server.url("/") + ")");
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(HttpProxies, OutsideClientGoesThroughTheEnvironmentsProxy) {
  Answer refuse = body("", 403);
  refuse.close_after = true;
  // For an https target libcurl first asks the proxy for a tunnel with CONNECT, so the path is
  // host and port. The 403 answers that CONNECT, whose headers are suppressed: the transfer's
  // status stays 0 and perform returns an error, not a 403 response.
  proxy.on("example.invalid:443", refuse);
  setenv("HTTPS_PROXY", proxy.url().c_str(), 1);
  const std::string url = "https://example.invalid/profile";
  const auto r = make({.timeout = 5s, .direct = false}).get(url);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), send_error(url));
  const auto reqs = proxy.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "CONNECT");
  EXPECT_EQ(reqs[0].path, "example.invalid:443");
}

TEST_F(HttpProxies, OutsideClientHonoursNoProxy) {
  setenv("HTTPS_PROXY", proxy.url().c_str(), 1);
  setenv("NO_PROXY", "127.0.0.1", 1);
  // Dropping the four characters of "http" swaps the scheme and keeps host and port.
  const std::string url = "https" + refused_url().substr(4);
  const auto r = make({.timeout = 5s, .direct = false}).get(url);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), send_error(url));
  EXPECT_EQ(proxy.request_count(), 0u);
}

}  // namespace
}  // namespace support::http::test
