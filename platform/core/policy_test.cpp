/*
 * Checks the policy text built for a page and the answers given for pairs of operation and window.
 * The tests start from one sample configuration and compare whole strings, so a digest in the
 * wrong directive or a changed separator fails them.
 */
#include <gtest/gtest.h>

#include "platform/config.hpp"

namespace platform {
namespace {

AppConfig sample() {
  AppConfig config;
  config.csp = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'";
  config.script_digests = {"'sha256-AAA='", "'sha256-BBB='"};
  // One page has no inline digests and the other has one, so a digest that leaks to the wrong page
  // shows up.
  config.inline_digests = {{"/index.html", {}}, {"/panel/index.html", {"'sha256-INLINE='"}}};
  config.permissions = {{"event:listen", {"panel", "chat"}}, {"window:close", {"chat"}}, {"window:title", {"panel"}}};
  return config;
}

TEST(PagePolicy, CompletesOnlyScriptSrcWithTheGlobalAndThePagesDigests) {
  AppConfig config = sample();
  // The digests go in before the semicolon that ends script-src, and style-src after it stays as
  // it was.
  EXPECT_EQ(page_policy(config, "/index.html"),
            "default-src 'self'; script-src 'self' 'sha256-AAA=' 'sha256-BBB='; style-src 'self' 'unsafe-inline'");
  EXPECT_EQ(page_policy(config, "/panel/index.html"),
            "default-src 'self'; script-src 'self' 'sha256-AAA=' 'sha256-BBB=' 'sha256-INLINE='; style-src 'self' "
            "'unsafe-inline'");
}

TEST(PagePolicy, ScriptSrcAsTheLastDirectiveIsCompletedToo) {
  AppConfig config = sample();
  // No semicolon follows script-src here, which takes the branch that appends at the end of the
  // policy.
  config.csp = "default-src 'self'; script-src 'self'";
  EXPECT_EQ(page_policy(config, "/index.html"), "default-src 'self'; script-src 'self' 'sha256-AAA=' 'sha256-BBB='");
}

TEST(Permissions, AnOperationIsAllowedOnlyForTheListedWindows) {
  AppConfig config = sample();
  // Besides listed pairs, the cases cover an unknown operation, an unknown window and a difference
  // in letter case, which must not match.
  struct Case {
    const char* op;
    const char* label;
    bool allowed;
  } cases[] = {
      {"event:listen", "panel", true}, {"event:listen", "chat", true}, {"window:close", "chat", true},
      {"window:close", "panel", false}, {"window:title", "chat", false}, {"window:title", "panel", true},
      {"window:unknown", "panel", false}, {"event:listen", "other", false}, {"Event:listen", "panel", false},
  };
  for (const auto& c : cases) EXPECT_EQ(allowed(config, c.op, c.label), c.allowed) << c.op << " " << c.label;
}

}  // namespace
}  // namespace platform
