// The chat window on the fake backend: its settings and host global, bringing it forward, the link
// checkpoint and the Dock-icon model.
#include "window.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "config/config.hpp"
#include "fake_shell.hpp"
#include "main.hpp"
#include "platform/builder.hpp"
#include "testing/window_fixture.hpp"

namespace vemlo {
namespace {

using platform::ActivationPolicy;
using platform::fake::FakeShell;

// As start-up leaves it: an accessory application.
class Chat : public testing::AppWithPanel {
 protected:
  Chat() { (void)app_->set_activation_policy(ActivationPolicy::Accessory); }

  std::size_t count(const std::string& call) {
    auto calls = shell().calls();
    return std::size_t(std::count(calls.begin(), calls.end(), call));
  }

};

TEST(DesktopScript, IsTheExactHostGlobal) {
  EXPECT_EQ(window::desktop_script(std::nullopt),
            R"(window.__VEMLO_DESKTOP__ = {"daemon":"http://127.0.0.1:1729",)"
            R"("titlebar":{"left":[],"lights":84,"right":[]}};)");
  EXPECT_EQ(window::desktop_script("couldn't find the vemlo program"),
            R"(window.__VEMLO_DESKTOP__ = {"daemon":"http://127.0.0.1:1729",)"
            R"("problem":"couldn't find the vemlo program","titlebar":{"left":[],"lights":84,"right":[]}};)");
}

TEST(DesktopScript, NoProblemTextLeavesItsString) {
  // Quotes, backslashes, a closing script tag, line and paragraph separators, a raw line feed.
  std::string hostile = "a\"b\\\"};alert(1);//</script><!--\xe2\x80\xa8x\xe2\x80\xa9\ny";
  EXPECT_EQ(window::desktop_script(hostile),
            R"(window.__VEMLO_DESKTOP__ = {"daemon":"http://127.0.0.1:1729",)"
            R"("problem":"a\"b\\\"};alert(1);//\u003c/script\u003e\u003c!--\u2028x\u2029\ny",)"
            R"("titlebar":{"left":[],"lights":84,"right":[]}};)");
  // The object is JSON that gives back the text unchanged.
  std::string script = window::desktop_script(hostile);
  std::string json = script.substr(std::string("window.__VEMLO_DESKTOP__ = ").size());
  json.pop_back();
  auto parsed = nlohmann::json::parse(json);
  EXPECT_EQ(parsed["problem"], hostile);
}

TEST(OpenScript, SendsTheRouteAsAString) {
  EXPECT_EQ(window::open_script("/chat/ab-12"),
            R"(window.dispatchEvent(new CustomEvent('vemlo:open', { detail: "/chat/ab-12" })))");
  EXPECT_EQ(window::open_script("/x'\")</script>\xe2\x80\xa8"),
            R"(window.dispatchEvent(new CustomEvent('vemlo:open', { detail: "/x'\")\u003c/script\u003e\u2028" })))");
}

TEST(Page, IsTheRouteWithoutLeadingSlashesOrTheIndex) {
  EXPECT_EQ(window::page(std::nullopt), "index.html");
  EXPECT_EQ(window::page("/chat/ab-12"), "chat/ab-12");
  EXPECT_EQ(window::page("//chat/ab-12"), "chat/ab-12");
  EXPECT_EQ(window::page("chat/x"), "chat/x");
}

TEST_F(Chat, TheFirstShowBuildsTheWindowWithItsSettingsAndTheDockIcon) {
  window::show(app(), std::nullopt);
  auto chat = shell().window("chat");
  ASSERT_TRUE(chat);
  const auto& c = chat->config;
  EXPECT_EQ(c.url, "index.html");
  EXPECT_EQ(c.title, "Vemlo");
  EXPECT_EQ(c.width, 1100);
  EXPECT_EQ(c.height, 760);
  EXPECT_EQ(c.min_width, 800);
  EXPECT_EQ(c.min_height, 480);
  EXPECT_EQ(c.background, "#111111");
  EXPECT_TRUE(c.dark);
  // The page's own title bar, with the room it keeps for the window buttons that the host global tells it.
  ASSERT_TRUE(c.page_titlebar);
  EXPECT_EQ(c.page_titlebar->buttons_width, 84);
  EXPECT_DOUBLE_EQ(c.page_titlebar->height, 41.4);
  EXPECT_NE(c.init_script->find(R"("lights":84)"), std::string::npos);
  EXPECT_TRUE(chat->visible);
  EXPECT_EQ(c.init_script, window::desktop_script(window::problem()));
  EXPECT_EQ(shell().policy(), ActivationPolicy::Regular);
  EXPECT_TRUE(chat->scripts.empty());
}

TEST_F(Chat, ARouteOpensANewWindowAtItsPathWithoutTheOpenEvent) {
  window::show(app(), "//chat/ab-12");
  auto chat = shell().window("chat");
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->config.url, "chat/ab-12");
  EXPECT_TRUE(chat->scripts.empty());
}

TEST_F(Chat, AnOpenWindowIsBroughtForwardAndToldTheRoute) {
  window::show(app(), std::nullopt);
  ASSERT_TRUE(shell().window("chat"));
  shell().window_event("chat", platform::Focused{false});
  ASSERT_TRUE(shell().act("chat", platform::act::Minimize{}));
  (void)shell().hide("chat");

  auto before = shell().calls().size();
  window::show(app(), "/chat/ab-12");
  auto calls = shell().calls();
  std::vector<std::string> after(calls.begin() + long(before), calls.end());
  std::vector<std::string> expected = {
      "set_activation_policy regular", "unminimize chat", "show chat", "set_focus chat",
      R"(eval chat window.dispatchEvent(new CustomEvent('vemlo:open', { detail: "/chat/ab-12" })))"};
  EXPECT_EQ(after, expected);
  EXPECT_EQ(count("create_window chat"), 1u);
  auto chat = shell().window("chat");
  EXPECT_TRUE(chat->visible);
  EXPECT_FALSE(chat->minimized);
  EXPECT_EQ(chat->config.url, "index.html");  // not reloaded

  // Without a route it is only brought forward.
  window::show(app(), std::nullopt);
  EXPECT_EQ(shell().window("chat")->scripts.size(), 1u);
}

TEST_F(Chat, ShowFromAnotherThreadBuildsTheWindowOnTheMainThreadOnce) {
  std::vector<std::thread> launches;
  for (int i = 0; i < 4; ++i) launches.emplace_back([this] { window::show(app(), std::nullopt); });
  for (auto& t : launches) t.join();
  EXPECT_FALSE(shell().window("chat"));  // nothing touched off the main thread
  EXPECT_TRUE(shell().drain_until([&] { return count("set_focus chat") == 3; }));
  EXPECT_EQ(count("create_window chat"), 1u);
  EXPECT_EQ(shell().policy(), ActivationPolicy::Regular);
}

TEST_F(Chat, ClosingTheWindowHidesTheDockIconAndTheNextShowBuildsItAnew) {
  window::show(app(), std::nullopt);
  ASSERT_TRUE(shell().close("chat"));
  shell().drain();
  EXPECT_FALSE(shell().window("chat"));
  EXPECT_EQ(shell().policy(), ActivationPolicy::Accessory);

  window::show(app(), "/chat/x");
  EXPECT_EQ(count("create_window chat"), 2u);
  EXPECT_EQ(shell().window("chat")->config.url, "chat/x");
  EXPECT_EQ(shell().policy(), ActivationPolicy::Regular);

  // Other events of the window leave the Dock icon alone.
  shell().window_event("chat", platform::Focused{false});
  shell().window_event("chat", platform::CloseRequested{});
  EXPECT_EQ(shell().policy(), ActivationPolicy::Regular);
}

TEST_F(Chat, OnlyWebAndMailLinksLeaveThroughTheOpener) {
  window::show(app(), std::nullopt);
  struct Case {
    const char* url;
    bool opened;
  } cases[] = {
      {"https://example.com/a?b=c#d", true},
      {"http://example.com/", true},
      {"HTTPS://EXAMPLE.COM/", true},
      {"mailto:someone@example.com", true},
      {"about:blank", false},
      {"about:srcdoc", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"vemlo://evil/", false},
      {"data:text/html,<script>alert(1)</script>", false},
      {"/chat/relative", false},
      {"relative/path", false},
      {"ftp://example.com/", false},
      {"", false},
  };
  for (bool new_view : {false, true}) {
    for (const auto& c : cases) {
      auto before = shell().desktop().opened().size();
      EXPECT_FALSE(shell().follow("chat", c.url, new_view)) << c.url;
      auto opened = shell().desktop().opened();
      ASSERT_EQ(opened.size() - before, c.opened ? 1u : 0u) << c.url << (new_view ? " (new view)" : "");
      if (c.opened) {
        EXPECT_EQ(opened.back(), c.url);
      }
    }
  }
  // The app's own pages stay inside, and no second window was made.
  EXPECT_TRUE(shell().follow("chat", "vemlo://localhost/chat/x"));
  EXPECT_EQ(shell().window_labels(), (std::vector<std::string>{"chat", "panel"}));
}

TEST_F(Chat, AnOpenerThatFailsIsReportedAndTheLinkStaysRefused) {
  window::show(app(), std::nullopt);
  shell().desktop().set_open_fails("No such file or directory");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(shell().follow("chat", "https://example.com/"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[window] couldn't open https://example.com/ with xdg-open: No such file or directory\n");
}

TEST_F(Chat, ThePanelsLinksAreNotHandedToTheChatsCheckpoint) {
  window::show(app(), std::nullopt);
  EXPECT_FALSE(shell().follow("panel", "https://example.com/"));
  EXPECT_TRUE(shell().desktop().opened().empty());
}

TEST_F(Chat, TheStartUpProblemReachesEveryChatWindowBuiltLater) {
  window::init("couldn't start the daemon: \"vemlo\" </script>");
  window::init("a later problem");
  EXPECT_EQ(window::problem(), "couldn't start the daemon: \"vemlo\" </script>");
  EXPECT_EQ(window::text_scale(), 1.0);
  for (int i = 0; i < 2; ++i) {
    window::show(app(), std::nullopt);
    auto chat = shell().window("chat");
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->config.init_script, window::desktop_script("couldn't start the daemon: \"vemlo\" </script>"));
    ASSERT_TRUE(shell().close("chat"));
    shell().drain();
  }
}

// The whole program: closing the chat window leaves it running in the menu bar.
TEST(ChatProgram, ClosingTheWindowLeavesTheProgramRunning) {
  char pattern[] = "/tmp/vemlo-window-XXXXXX";
  std::string dir = mkdtemp(pattern);
  bool running_after_close = false;
  std::optional<ActivationPolicy> policy_after_close;
  bool reopened = false;
  platform::fake::drive_next([&](FakeShell& shell) {
    if (!shell.window("chat") || !shell.close("chat")) return;
    shell.drain();
    shell.last_window_closed();  // as the toolkit would, were it the last window
    shell.drain();
    running_after_close = !shell.stopped();
    policy_after_close = shell.policy();
    shell.reopen();
    reopened = shell.window("chat").has_value() && shell.policy() == ActivationPolicy::Regular;
    shell.discard_pending();
  });
  std::string program = "vemlo-desktop";
  char* argv[] = {program.data()};
  (void)app_main(1, argv,
                 Launch{config::build, dir + "/si.sock",
                        platform::Environment::of({{"VEMLO_BIN", "/bin/true"}, {"HOME", "/home/tester"}})});
  std::system(("rm -rf '" + dir + "'").c_str());
  EXPECT_TRUE(running_after_close);
  EXPECT_EQ(policy_after_close, ActivationPolicy::Accessory);
  EXPECT_TRUE(reopened);
}

}  // namespace
}  // namespace vemlo
