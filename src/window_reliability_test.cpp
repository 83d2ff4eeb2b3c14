// Every kind of link a page can make, followed in the chat window and opened in a new view, goes
// through the window's one checkpoint: only http, https and mailto reach the opener, each exactly
// as the page gave it, as one argument. Case, white space and control characters around or inside
// the scheme never turn another scheme into a web link.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_shell.hpp"
#include "platform/builder.hpp"
#include "platform/desktop.hpp"
#include "testing/window_fixture.hpp"
#include "window.hpp"

namespace vemlo {
namespace {

using namespace std::string_literals;

struct Link {
  std::string url;
  bool opened;
};

const std::vector<Link> LINKS = {
    // The three that leave, in any case, with credentials, ports, queries, fragments, IDN.
    {"http://a.example/", true},
    {"https://a.example/p?q=1&r=%20#f", true},
    {"HtTpS://A.EXAMPLE/", true},
    {"MAILTO:Someone@A.example?subject=hi", true},
    {"mailto:", true},
    {"https://user:secret@a.example:8443/", true},
    {"https://a.example@b.example/", true},
    {"http:a.example", true},
    {"https://xn--bcher-kva.example/", true},
    {"https://a.example/ spaces and\ttabs", true},
    {"https://a.example/\r\nX-Injected: 1", true},
    {"https://a.example/\x01\x7f", true},
    {"https://a.example/\"'$(id)`;|&", true},
    // Script and document schemes.
    {"javascript:alert(1)", false},
    {"JaVaScRiPt:alert(1)", false},
    {"javascript://a.example/%0aalert(1)", false},
    {"vbscript:msgbox(1)", false},
    {"data:text/html,<script>alert(1)</script>", false},
    {"data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==", false},
    {"blob:https://a.example/0b0e7e4c-1b1c-4c6e-9d9b-1b1c4c6e9d9b", false},
    {"blob:vemlo://localhost/0b0e7e4c", false},
    {"filesystem:https://a.example/temporary/x", false},
    {"view-source:https://a.example/", false},
    // Local files and the browser's own pages.
    {"file:///etc/passwd", false},
    {"FILE:///etc/passwd", false},
    {"file://a.example/share/x", false},
    {"about:blank", false},
    {"about:srcdoc", false},
    {"ABOUT:BLANK", false},
    {"webkit://gpu", false},
    {"chrome://settings", false},
    {"resource:///org/gtk/x", false},
    // Our own scheme anywhere but the app's page host, and other apps' schemes.
    {"vemlo://evil/", false},
    {"vemlo:open", false},
    {"VEMLO://LOCALHOST/x", false},
    {"ftp://a.example/", false},
    {"sftp://a.example/", false},
    {"ssh://a.example/", false},
    {"smb://a.example/share", false},
    {"tel:+15551234", false},
    {"sms:+15551234", false},
    {"magnet:?xt=urn:btih:0", false},
    {"steam://run/1", false},
    {"x-scheme-handler:whatever", false},
    {"appstream://org.example.App", false},
    {"intent://a.example#Intent;scheme=https;end", false},
    {"ms-settings:privacy", false},
    // Relative and protocol-relative links, and no link at all.
    {"", false},
    {"/chat/relative", false},
    {"relative/path", false},
    {"./here", false},
    {"../up", false},
    {"?q=1", false},
    {"#top", false},
    {"//a.example/", false},
    {"\\\\a.example\\share", false},
    {"a.example", false},
    {"https", false},
    // White space and control characters before, inside or after the scheme.
    {" https://a.example/", false},
    {"\thttps://a.example/", false},
    {"\nhttps://a.example/", false},
    {"\x01https://a.example/", false},
    {"https ://a.example/", false},
    {"ht\ttps://a.example/", false},
    {"ht\ntps://a.example/", false},
    {"java\tscript:alert(1)", false},
    {"java\nscript:alert(1)", false},
    {" javascript:alert(1)", false},
    {"\x00https://a.example/"s, false},
    {"https\x00://a.example/"s, false},
    {"-https://a.example/", false},
    // Look-alikes of the allowed schemes.
    {"httpx://a.example/", false},
    {"https-evil://a.example/", false},
    {"http+unix://a.example/", false},
    {"mailtoo:x@a.example", false},
    {"http\xc5\xbf://a.example/", false},      // LATIN SMALL LONG S, which some case folding makes "s"
    {"\xef\xbd\x88ttps://a.example/", false},  // FULLWIDTH LATIN SMALL LETTER H
};

// The chat window open over the app with its panel.
class Links : public testing::AppWithPanel {
 protected:
  Links() { window::show(app(), std::nullopt); }
};

TEST_F(Links, OnlyWebAndMailLinksReachTheOpenerUnchanged) {
  for (bool new_view : {false, true}) {
    for (const auto& link : LINKS) {
      SCOPED_TRACE(::testing::PrintToString(link.url) + (new_view ? " in a new view" : " followed"));
      const auto before = shell().desktop().opened();
      EXPECT_FALSE(shell().follow("chat", link.url, new_view));
      const auto after = shell().desktop().opened();
      ASSERT_EQ(after.size() - before.size(), link.opened ? 1u : 0u);
      if (link.opened) {
        EXPECT_EQ(after.back(), link.url);
      }
    }
  }
  // Only the chat window's checkpoint opens anything: the panel's links go nowhere.
  const auto before = shell().desktop().opened().size();
  for (const auto& link : LINKS) EXPECT_FALSE(shell().follow("panel", link.url, true));
  EXPECT_EQ(shell().desktop().opened().size(), before);
}

// Whatever the checkpoint lets through, the opener itself refuses every other link too, so a caller
// that skipped the checkpoint still could not hand it one.
TEST(OpenerGate, AgreesWithTheCheckpointOnEveryLink) {
  for (const auto& link : LINKS) {
    EXPECT_EQ(platform::is_outside_link(link.url), link.opened) << ::testing::PrintToString(link.url);
  }
}

}  // namespace
}  // namespace vemlo
