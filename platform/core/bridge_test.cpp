// Page calls through the shell-independent routing, driven by the fake backend.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app_core.hpp"
#include "fake_shell.hpp"
#include "platform/builder.hpp"
#include "support/json.hpp"

namespace platform {
namespace {

using fake::FakeShell;

// An App on the fake backend with a panel window and a chat window, the setup each test starts
// from. The command handler captures this, so a Harness must stay where it was built: a copy or a
// move would leave the handler writing to the old object.
struct Harness {
  // Filled by the command handler, before it looks at the name, so a call refused earlier leaves
  // no entry here. Declared ahead of app, it is destroyed after it.
  std::vector<std::string> commands_seen;
  std::optional<App> app;

  Harness() {
    std::string program = "vemlo-desktop";
    char* argv[] = {program.data()};
    Builder builder(1, argv);
    builder.on_command([this](const App&, Invocation& call) {
      commands_seen.push_back(call.command + " from " + call.window);
      // Returning false is how the handler says a command is not its own, and the page then reads
      // "Command nope not found".
      if (call.command != "echo") return false;
      call.reply.resolve(call.args);
      return true;
    });
    AppConfig config;
    config.windows = {WindowConfig{.label = "panel", .url = "panel/index.html", .visible = false}};
    // Maps an operation to the windows that may ask for it. window:close is left out so that a
    // test can see it refused for panel, and path:join is granted so that its call gets past the
    // table to the platform's own answer.
    config.permissions = {{"event:listen", {"panel", "chat"}},
                          {"event:unlisten", {"panel", "chat"}},
                          {"event:emit", {"panel"}},
                          {"window:toggle_maximize", {"chat"}},
                          {"window:is_maximized", {"panel", "chat"}},
                          {"window:title", {"panel"}},
                          {"window:monitor_from_point", {"panel"}},
                          {"window:primary_monitor", {"panel"}},
                          {"window:available_monitors", {"panel"}},
                          {"window:current_monitor", {"panel"}},
                          {"window:cursor_position", {"panel"}},
                          {"window:outer_position", {"panel"}},
                          {"window:outer_size", {"panel"}},
                          {"window:start_resize_dragging", {"chat"}},
                          {"window:start_dragging", {"chat"}},
                          {"path:join", {"panel"}}};
    auto built = builder.build(config);
    EXPECT_TRUE(built);
    app = *built;
    shell().adopt_main_thread();
    EXPECT_TRUE(app->create_window(WindowConfig{.label = "panel", .url = "panel/index.html"}));
    EXPECT_TRUE(app->create_window(WindowConfig{.label = "chat", .url = "index.html"}));
  }
  FakeShell& shell() { return fake::of(*app); }
  // Sends one page call and drains the shell's queue on this thread, after which the answer has to
  // be there: the wait of zero seconds turns a late one into a failed expectation.
  fake::Answer call(const std::string& label, const std::string& kind, const std::string& name,
                    const nlohmann::json& args = nlohmann::json::object()) {
    auto answer = shell().page_call(label, kind, name, args);
    shell().drain();
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    return answer.get();
  }
};

// The same command is sent from both windows, and the one entry in commands_seen shows that the
// chat call was refused before the handler ran.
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

// Names are compared exactly, so Echo is not echo. The empty name is looked up like the others and
// gives "Command  not found", with two spaces.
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
  // The three objects below carry the panel's valid token, so what gets them refused is their
  // shape: no name, a kind that is a number, and an unknown kind. The bare array has no token and
  // is still called malformed, so that check comes before the token's.
  std::string token = h.shell().token("panel");
  for (std::string message :
       {std::string("[]"), R"({"kind":"command","token":")" + token + R"("})",
        R"({"kind":1,"name":"echo","token":")" + token + R"("})",
        R"({"kind":"other","name":"echo","token":")" + token + R"("})"}) {
    auto answer = h.shell().page_message("panel", message);
    h.shell().drain();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready) << message;
    // The answer is read twice here, which needs a shared future: a plain one gives its value up
    // at the first get.
    EXPECT_FALSE(answer.get().ok) << message;
    EXPECT_EQ(answer.get().payload, "malformed call") << message;
  }
  // An array as args gets past the shape and token checks and is refused with a sentence of its
  // own, naming the command.
  auto not_object =
      h.shell().page_message("panel", R"({"kind":"command","name":"echo","args":[1],"token":")" + token + R"("})");
  // No drain comes before this get. This thread is the one that drains, so the answer must already
  // be given when page_message returns, or the test would hang.
  EXPECT_EQ(not_object.get().payload, "the arguments of echo must be an object");
  EXPECT_TRUE(h.commands_seen.empty());
}

// A frame without the bridge script (an iframe posting on its own) has no token, and a token of
// another window, or of the page before the window was made again, is no token either.
TEST(Bridge, OnlyTheFrameHoldingTheTokenIsAnswered) {
  Harness h;
  std::string panel = h.shell().token("panel");
  std::string chat = h.shell().token("chat");
  ASSERT_EQ(panel.size(), 32u);
  ASSERT_NE(panel, chat);
  // An empty token leaves the key out altogether, which is how the first round of the loop below
  // plays a frame without the script.
  auto message = [](const std::string& token) {
    nlohmann::json m{{"kind", "command"}, {"name", "echo"}, {"args", nlohmann::json::object()}};
    if (!token.empty()) m["token"] = token;
    return m.dump();
  };
  // In turn: no token, the other window's, the right one with a character too many (33 instead of
  // 32), and one far too short. A comparison of just the first 32 characters would let the third
  // through.
  for (const std::string& token : {std::string(), chat, panel + "0", std::string("0")}) {
    auto answer = h.shell().page_message("panel", message(token));
    EXPECT_FALSE(answer.get().ok) << token;
    EXPECT_EQ(answer.get().payload, "calls are answered only for the app's own pages") << token;
  }
  // A token of the wrong type is answered like a wrong token, not as a malformed call.
  auto as_number = h.shell().page_message("panel", R"({"kind":"command","name":"echo","token":1})");
  EXPECT_EQ(as_number.get().payload, "calls are answered only for the app's own pages");
  EXPECT_TRUE(h.commands_seen.empty());

  EXPECT_TRUE(h.shell().page_message("panel", message(panel)).get().ok);
  // The window is closed and made again under the same label. The token saved in panel belonged to
  // the earlier window and must now fail, while the one read afresh works.
  ASSERT_TRUE(h.app->window("panel")->close());
  h.shell().drain();
  ASSERT_TRUE(h.app->create_window(WindowConfig{.label = "panel", .url = "panel/index.html"}));
  EXPECT_FALSE(h.shell().page_message("panel", message(panel)).get().ok);
  EXPECT_TRUE(h.shell().page_message("panel", message(h.shell().token("panel"))).get().ok);
}

TEST(Bridge, ShellOperationsFollowThePermissionTable) {
  Harness h;
  // The rows run in order on one Harness: the first maximizes chat, so the second reads true,
  // while panel, never toggled, reads false. The refusals differ too: "not allowed" comes from the
  // permission table, "not available" from an operation that the table grants.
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

  // Events may be emitted from a thread other than the main one. The join puts all three emits
  // before the drain, which then runs on the test's thread.
  std::thread writer([&] {
    for (int i = 0; i < 3; ++i) h.app->emit("daemon://health", {{"n", i}});
  });
  writer.join();
  h.app->emit("nobody://listens", nullptr);
  h.shell().drain();

  auto delivered = h.shell().delivered();
  // Three and no more: chat listens to another event, and the one emitted last has no listener.
  ASSERT_EQ(delivered.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(delivered[i].label, "panel");
    EXPECT_EQ(delivered[i].event, "daemon://health");
    EXPECT_EQ(delivered[i].json, "{\"n\":" + std::to_string(i) + "}");
  }

  ASSERT_TRUE(h.call("panel", "op", "event:unlisten", {{"event", "daemon://health"}, {"id", 1}}).ok);
  h.app->emit("daemon://health", {{"n", 9}});
  h.shell().drain();
  // The list of deliveries grows over the whole test, so it stays at 3 here; a fourth would mean
  // that the listener outlived event:unlisten.
  EXPECT_EQ(h.shell().delivered().size(), 3u);
}

TEST(Bridge, APageThatReloadsForgetsItsListeners) {
  Harness h;
  ASSERT_TRUE(h.call("panel", "op", "event:listen", {{"event", "x://state"}, {"id", 4}}).ok);
  AppAccess::core(*h.app).page_gone("panel");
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
  // The event name is there and the id is missing; half of the pair is not enough.
  auto answer = h.call("panel", "op", "event:listen", {{"event", "x"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.payload, "event:listen needs an event name and a listener id");
}

TEST(Bridge, TheInjectedScriptCarriesTheLabelAndTokenAsJsonStrings) {
  Harness h;
  auto bridge = AppAccess::core(*h.app).bridge_script("pa\"nel</script>\u2028", std::string("window.extra = 1;"));
  EXPECT_NE(bridge.script.find(R"(const label = "pa\"nel\u003c/script\u003e\u2028";)"), std::string::npos)
      << bridge.script;
  EXPECT_NE(bridge.script.find("const token = \"" + bridge.token + "\";"), std::string::npos);
  // Checked over the whole text, since a closing tag anywhere in it would end an inline script
  // element early.
  EXPECT_EQ(bridge.script.find("</script>"), std::string::npos);
  EXPECT_NE(bridge.script.find("window.extra = 1;"), std::string::npos);
}

// The program carries the pages' inject.js byte for byte (read here, never by the program), with
// just its two places filled in; a label that looks like a placeholder stays the label.
TEST(Bridge, TheInjectedScriptIsTheFileInTheTree) {
  // Found from __FILE__, so the test needs the source tree in place where it was compiled.
  auto path = std::filesystem::path(__FILE__).parent_path() / "../../pages/shared/src/bridge/inject.js";
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  const std::string file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::size_t label_at = file.find("__LABEL__");
  const std::size_t token_at = file.find("__TOKEN__");
  // One width serves both places, as __LABEL__ and __TOKEN__ are nine characters each.
  const std::size_t width = std::string_view("__LABEL__").size();
  // A missing token place would be npos, the largest value there is, and would pass this
  // comparison, so the next line rules it out. A missing label place fails here.
  ASSERT_LT(label_at, token_at);
  ASSERT_NE(token_at, std::string::npos);

  const std::string token = "00112233445566778899aabbccddeeff";
  for (const std::string label : {"panel", "__TOKEN__", "__LABEL__", "</script>\u2028"}) {
    // The file's text in three pieces around the two filled places. For the label panel, the nine
    // characters of its placeholder give way to seven, the word and its quotes.
    const std::string want = file.substr(0, label_at) + support::json::script_string(label) +
                             file.substr(label_at + width, token_at - label_at - width) +
                             support::json::script_string(token) + file.substr(token_at + width);
    EXPECT_EQ(bridge_script_text(label, token, std::nullopt), want) << label;
    EXPECT_EQ(bridge_script_text(label, token, std::string("window.extra = 1;")), want + "\nwindow.extra = 1;") << label;
  }
}

// Every operation that reads arguments checks their types: a page's mistake is answered with a
// sentence and never ends the program.
TEST(WindowOperations, ArgumentsOfTheWrongTypeAreRejected) {
  Harness h;
  struct Op {
    const char* label;
    const char* name;
    nlohmann::json good;
    std::vector<const char*> keys;
  } ops[] = {
      {"panel", "window:monitor_from_point", {{"x", 10}, {"y", 10.5}}, {"x", "y"}},
      {"chat", "window:start_resize_dragging", {{"direction", "SouthEast"}}, {"direction"}},
  };
  const nlohmann::json wrong[] = {"12", nullptr, nlohmann::json::array({1}), nlohmann::json::object(), true};
  for (const auto& op : ops) {
    // The good arguments must work first, so that each refusal below can only come from the one
    // key that was changed.
    EXPECT_TRUE(h.call(op.label, "op", op.name, op.good).ok) << op.name;
    for (const char* key : op.keys) {
      nlohmann::json missing = op.good;
      missing.erase(key);
      auto absent = h.call(op.label, "op", op.name, missing);
      EXPECT_FALSE(absent.ok);
      // An absent key has its own sentence; a key present with null is a wrong type instead.
      EXPECT_EQ(absent.payload, std::string("invalid args `") + key + "` for " + op.name + ": " + op.name +
                                    " missing required key " + key);
      for (const auto& value : wrong) {
        nlohmann::json args = op.good;
        args[key] = value;
        // A string is the right type for a direction, so "12" would fail as an invalid value and
        // not as an invalid type. The call with "Up" below covers that.
        if (std::string(key) == "direction" && value.is_string()) continue;
        auto answer = h.call(op.label, "op", op.name, args);
        EXPECT_FALSE(answer.ok) << op.name << " " << key << " " << value.dump();
        // rfind from position 0 gives 0 only when the payload begins with this text, so the rest
        // of the sentence is left open.
        EXPECT_EQ(answer.payload.rfind(std::string("invalid args `") + key + "` for " + op.name + ": invalid type: ", 0),
                  0u)
            << answer.payload;
      }
    }
  }
  auto unknown = h.call("chat", "op", "window:start_resize_dragging", {{"direction", "Up"}});
  EXPECT_EQ(unknown.payload,
            R"(invalid args `direction` for window:start_resize_dragging: invalid value: string "Up", expected a resize direction)");
  EXPECT_TRUE(h.call("chat", "op", "window:start_dragging").ok);
  auto calls = h.shell().calls();
  // Of all the resize calls just the good one, SouthEast, may reach the backend, where it arrives
  // as 6. A second entry would mean that a refused call had acted too.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "act chat start_resize_dragging 6"), 1);
}

// Answers are in the pages' convention: device pixels, y down from the top of the primary screen.
TEST(WindowOperations, ScreensInThePagesConvention) {
  Harness h;
  // A primary screen of 1000 x 800 points at scale 2, and one of 1280 x 1024 above it on the left.
  h.shell().screens().set({Screen{"Main", {0, 0, 1000, 800}, {0, 0, 1000, 770}, 2},
                           Screen{"", {-1280, 800, 1280, 1024}, {-1280, 800, 1280, 1024}, 1}},
                          Point{100, 700});
  auto answer = [&](const char* op, nlohmann::json args = nlohmann::json::object()) {
    auto a = h.call("panel", "op", op, args);
    EXPECT_TRUE(a.ok) << op << " " << a.payload;
    return a.payload;
  };
  const std::string main = R"({"name":"Main","position":{"x":0,"y":0},"size":{"width":2000,"height":1600},"scaleFactor":2.0})";
  // The upper screen reaches from 800 to 800 + 1024 = 1824 points, counted upwards. Its top is
  // 1824 - 800 = 1024 above the primary's top, hence y is -1024. Its empty name is answered as
  // null.
  const std::string above = R"({"name":null,"position":{"x":-1280,"y":-1024},"size":{"width":1280,"height":1024},"scaleFactor":1.0})";
  EXPECT_EQ(answer("window:primary_monitor"), main);
  EXPECT_EQ(answer("window:available_monitors"), "[" + main + "," + above + "]");
  // The last pixel of the 2000 x 1600 screen still belongs to it, while x = 2000 below is one past
  // the edge and on no screen. (-1, -1) is the lower right pixel of the upper screen.
  EXPECT_EQ(answer("window:monitor_from_point", {{"x", 1999}, {"y", 1599}}), main);
  EXPECT_EQ(answer("window:monitor_from_point", {{"x", -1}, {"y", -1}}), above);
  EXPECT_EQ(answer("window:monitor_from_point", {{"x", 2000}, {"y", 0}}), "null");
  // The cursor was set 700 points up on a screen 800 high, so it is 800 - 700 = 100 down from the
  // top.
  EXPECT_EQ(answer("window:cursor_position"), R"({"x":100,"y":100})");
  // The fake window's frame: 800 x 600 at (100, 100) in points.
  EXPECT_EQ(answer("window:outer_position"), R"({"x":100,"y":100})");
  EXPECT_EQ(answer("window:outer_size"), R"({"width":800,"height":600})");
  // From (100, 100) the frame reaches to (900, 700), wholly inside the primary screen's 1000 x 800
  // points.
  EXPECT_EQ(answer("window:current_monitor"), main);
}

}  // namespace
}  // namespace platform
