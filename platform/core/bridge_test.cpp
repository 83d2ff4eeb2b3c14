// Page calls through the shell-independent routing, driven by the fake backend.
#include <gtest/gtest.h>

#include "app_core.hpp"
#include "fake_shell.hpp"
#include "platform/builder.hpp"

namespace platform {
namespace {

using fake::FakeShell;

struct Harness {
  std::vector<std::string> commands_seen;
  std::optional<App> app;

  Harness() {
    std::string program = "vemlo-desktop";
    char* argv[] = {program.data()};
    Builder builder(1, argv);
    builder.on_command([this](const App&, Invocation& call) {
      commands_seen.push_back(call.command + " from " + call.window);
      if (call.command != "echo") return false;
      call.reply.resolve(call.args);
      return true;
    });
    AppConfig config;
    config.windows = {WindowConfig{.label = "panel", .url = "panel/index.html", .visible = false}};
    config.permissions = {{"event:listen", {"panel", "chat"}},
                          {"event:unlisten", {"panel", "chat"}},
                          {"event:emit", {"panel"}},
                          {"window:toggle_maximize", {"chat"}},
                          {"window:is_maximized", {"panel", "chat"}},
                          {"window:title", {"panel"}},
                          {"path:join", {"panel"}}};
    auto built = builder.build(config);
    EXPECT_TRUE(built);
    app = *built;
    shell().adopt_main_thread();
    EXPECT_TRUE(app->create_window(WindowConfig{.label = "panel", .url = "panel/index.html"}));
    EXPECT_TRUE(app->create_window(WindowConfig{.label = "chat", .url = "index.html"}));
  }
  FakeShell& shell() { return fake::of(*app); }
  fake::Answer call(const std::string& label, const std::string& kind, const std::string& name,
                    const nlohmann::json& args = nlohmann::json::object()) {
    auto answer = shell().page_call(label, kind, name, args);
    shell().drain();
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    return answer.get();
  }
};

TEST(Bridge, CommandsAnswerOnlyThePanelPage) {
  Harness h;
  auto from_panel = h.call("panel", "command", "echo", {{"text", "hi"}});
  EXPECT_TRUE(from_panel.ok);
  EXPECT_EQ(from_panel.payload, R"({"text":"hi"})");

  auto from_chat = h.call("chat", "command", "echo", {{"text", "hi"}});
  EXPECT_FALSE(from_chat.ok);
  EXPECT_EQ(from_chat.payload, "Command echo not allowed on window chat");
  EXPECT_EQ(h.commands_seen, (std::vector<std::string>{"echo from panel"}));
}

TEST(Bridge, UnknownCommandsAreNotFound) {
  Harness h;
  for (const char* name : {"Echo", "nope", ""}) {
    auto answer = h.call("panel", "command", name);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, std::string("Command ") + name + " not found");
  }
}

TEST(Bridge, MalformedMessagesAreRejected) {
  Harness h;
  for (const char* message : {"", "not json", "[]", R"({"kind":"command"})", R"({"kind":1,"name":"echo"})",
                              R"({"kind":"other","name":"echo"})"}) {
    auto answer = h.shell().page_message("panel", message);
    h.shell().drain();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready) << message;
    EXPECT_FALSE(answer.get().ok) << message;
    EXPECT_EQ(answer.get().payload, "malformed call") << message;
  }
  auto not_object = h.shell().page_message("panel", R"({"kind":"command","name":"echo","args":[1]})");
  EXPECT_EQ(not_object.get().payload, "the arguments of echo must be an object");
  EXPECT_TRUE(h.commands_seen.empty());
}

TEST(Bridge, ShellOperationsFollowThePermissionTable) {
  Harness h;
  struct Case {
    const char* label;
    const char* op;
    bool ok;
    const char* payload;
  } cases[] = {
      {"chat", "window:toggle_maximize", true, "null"},
      {"chat", "window:is_maximized", true, "true"},
      {"panel", "window:is_maximized", true, "false"},
      {"chat", "window:title", false, "window:title not allowed on window chat"},
      {"panel", "window:close", false, "window:close not allowed on window panel"},
      {"chat", "event:emit", false, "event:emit not allowed on window chat"},
      {"panel", "path:join", false, "path:join is not available on this platform"},
  };
  for (const auto& c : cases) {
    auto answer = h.call(c.label, "op", c.op);
    EXPECT_EQ(answer.ok, c.ok) << c.label << " " << c.op;
    EXPECT_EQ(answer.payload, c.payload) << c.label << " " << c.op;
  }
}

TEST(Bridge, EventsReachOnlyThePagesThatListenInEmitOrder) {
  Harness h;
  ASSERT_TRUE(h.call("panel", "op", "event:listen", {{"event", "daemon://health"}, {"id", 1}}).ok);
  ASSERT_TRUE(h.call("chat", "op", "event:listen", {{"event", "other://state"}, {"id", 1}}).ok);

  std::thread writer([&] {
    for (int i = 0; i < 3; ++i) h.app->emit("daemon://health", {{"n", i}});
  });
  writer.join();
  h.app->emit("nobody://listens", nullptr);
  h.shell().drain();

  auto delivered = h.shell().delivered();
  ASSERT_EQ(delivered.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(delivered[i].label, "panel");
    EXPECT_EQ(delivered[i].event, "daemon://health");
    EXPECT_EQ(delivered[i].json, "{\"n\":" + std::to_string(i) + "}");
  }

  ASSERT_TRUE(h.call("panel", "op", "event:unlisten", {{"event", "daemon://health"}, {"id", 1}}).ok);
  h.app->emit("daemon://health", {{"n", 9}});
  h.shell().drain();
  EXPECT_EQ(h.shell().delivered().size(), 3u);
}

TEST(Bridge, APageThatReloadsForgetsItsListeners) {
  Harness h;
  ASSERT_TRUE(h.call("panel", "op", "event:listen", {{"event", "x://state"}, {"id", 4}}).ok);
  h.app->core().page_gone("panel");
  h.app->emit("x://state", 1);
  h.shell().drain();
  EXPECT_TRUE(h.shell().delivered().empty());
}

TEST(Bridge, WindowFocusReachesTheWindowsOwnPageAndTheHandler) {
  Harness h;
  ASSERT_TRUE(h.call("panel", "op", "event:listen", {{"event", "window://focus"}, {"id", 1}}).ok);
  ASSERT_TRUE(h.call("chat", "op", "event:listen", {{"event", "window://focus"}, {"id", 1}}).ok);
  h.shell().window_event("panel", Focused{false});
  auto delivered = h.shell().delivered();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].label, "panel");
  EXPECT_EQ(delivered[0].json, R"({"focused":false})");
}

TEST(Bridge, ListenNeedsAnEventAndAnId) {
  Harness h;
  auto answer = h.call("panel", "op", "event:listen", {{"event", "x"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.payload, "event:listen needs an event name and a listener id");
}

TEST(Bridge, TheInjectedScriptCarriesTheLabelAsAJsonString) {
  Harness h;
  std::string script = h.app->core().bridge_script("pa\"nel</script>\u2028", std::string("window.extra = 1;"));
  EXPECT_NE(script.find(R"(const label = "pa\"nel\u003c/script\u003e\u2028";)"), std::string::npos) << script;
  EXPECT_EQ(script.find("</script>"), std::string::npos);
  EXPECT_NE(script.find("window.extra = 1;"), std::string::npos);
}

}  // namespace
}  // namespace platform
