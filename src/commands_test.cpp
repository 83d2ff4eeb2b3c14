// The command table: names, argument rules and their texts, where each command runs.
#include "commands.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "menubar/inference.hpp"
#include "menubar/paths.hpp"
#include "menubar/testing/fixture.hpp"

namespace vemlo {
namespace {

using menubar::testing::Harness;
using support::loopback::Answer;
using namespace std::chrono_literals;

// Kept by hand beside the table in commands.cpp: a command added there is not covered by the test
// below until its name is added here.
const char* kCommands[] = {"daemon_health", "inference_state", "sessions_state", "account_state", "remote_state",
                           "atproto_state", "awake_state",     "inference_set",  "remote_set",    "atproto_login",
                           "data_dir",      "reveal_path",     "copy_text",      "open_chat",     "hide_panel",
                           "panel_ready",   "resize_panel",    "quit_app",       "awake_start",   "awake_resume",
                           "awake_pause",   "awake_stop"};

// Lookup is exact, so a changed case, a hyphen for the underscore or a trailing space each miss.
// The sentence comes from the shell, since the dispatcher itself just returns false.
TEST(Commands, UnknownNamesAndOtherCasesAreNotFound) {
  Harness h;
  for (const char* name : {"Daemon_health", "DAEMON_HEALTH", "daemon-health", "nope", "daemon_health "}) {
    auto answer = h.call(name);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, std::string("Command ") + name + " not found");
  }
}

TEST(Commands, AllTwentyTwoAreKnown) {
  Harness h;
  for (const char* name : kCommands) {
    // Goes straight to the dispatcher with a reply that does nothing. A command that rejects the
    // empty arguments still counts as known, because the return value is about the name alone.
    platform::Invocation call{name, nlohmann::json::object(), "panel", platform::Reply([](bool, std::string) {})};
    EXPECT_TRUE(dispatch_command(h.app(), call)) << name;
  }
  h.shell().drain();
}

// The rows keep three failures apart: an absent key, a value of the wrong type (null included),
// and a whole number out of range. So -5 for `seconds` is an invalid value, but 1.5 is an invalid
// type. The texts are compared whole, so a change of wording breaks this test.
TEST(Commands, ArgumentRulesAndTheirTexts) {
  struct Case {
    const char* command;
    nlohmann::json args;
    const char* rejection;
  } cases[] = {
      {"inference_set", nlohmann::json::object(),
       "invalid args `on` for command `inference_set`: command inference_set missing required key on"},
      {"inference_set", {{"on", "true"}},
       "invalid args `on` for command `inference_set`: invalid type: string \"true\", expected a boolean"},
      {"inference_set", {{"on", nullptr}},
       "invalid args `on` for command `inference_set`: invalid type: null, expected a boolean"},
      {"remote_set", {{"on", 1}}, "invalid args `on` for command `remote_set`: invalid type: integer `1`, expected a boolean"},
      {"atproto_login", {{"handle", nullptr}},
       "invalid args `handle` for command `atproto_login`: invalid type: null, expected a string"},
      {"copy_text", nlohmann::json::object(),
       "invalid args `text` for command `copy_text`: command copy_text missing required key text"},
      {"reveal_path", {{"path", {"a"}}},
       "invalid args `path` for command `reveal_path`: invalid type: sequence, expected a string"},
      {"open_chat", {{"id", {{"x", 1}}}}, "invalid args `id` for command `open_chat`: invalid type: map, expected a string"},
      {"resize_panel", {{"height", "200"}},
       "invalid args `height` for command `resize_panel`: invalid type: string \"200\", expected f64"},
      {"awake_start", {{"seconds", -5}},
       "invalid args `seconds` for command `awake_start`: invalid value: integer `-5`, expected u64"},
      {"awake_start", {{"seconds", 1.5}},
       "invalid args `seconds` for command `awake_start`: invalid type: floating point `1.5`, expected u64"},
      {"awake_start", {{"seconds", "60"}},
       "invalid args `seconds` for command `awake_start`: invalid type: string \"60\", expected u64"},
  };
  for (const auto& c : cases) {
    // A new harness per row, so no call sees state left by the one before.
    Harness h;
    auto answer = h.call(c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command;
    EXPECT_EQ(answer.payload, c.rejection);
  }
}

TEST(Commands, ExtraMembersAreIgnoredAndNumbersMayBeWholeOrNot) {
  Harness h;
  // State commands never look at their arguments.
  EXPECT_TRUE(h.call("daemon_health", {{"unused", 1}}).ok);
  // `width` has no meaning to resize_panel and is not even checked for its type.
  EXPECT_TRUE(h.call("resize_panel", {{"height", 200}, {"width", "x"}}).ok);
  EXPECT_TRUE(h.call("resize_panel", {{"height", 200.5}}).ok);
  EXPECT_TRUE(h.call("open_chat", {{"id", "abc"}}).ok);
  // Commands with nothing to tell answer the JSON text null, not an empty payload.
  EXPECT_EQ(h.call("hide_panel").payload, "null");
  EXPECT_EQ(h.call("panel_ready").payload, "null");
}

TEST(Commands, TaskCommandsDoNotRunOnTheMainThread) {
  Harness h;
  h.daemon().on("/remote-share", {.body = "ticket-1"});
  // page_call hands back a future, so the test can look at the moment between dispatch and the
  // task's run.
  auto answer = h.shell().page_call("panel", "command", "remote_set", {{"on", true}});
  // Decoding and the request wait for the task runtime; the dispatcher returned at once.
  EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout);
  // One task queued and no request sent: the dispatcher did none of the work itself.
  EXPECT_EQ(h.shell().pending_tasks(), 1u);
  EXPECT_EQ(h.daemon().request_count(), 0u);
  // Runs the queued task, after which the answer must be there without any waiting.
  h.settle();
  ASSERT_EQ(answer.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(answer.get().payload, "null");

  // Even an argument error comes from the task.
  auto bad = h.shell().page_call("panel", "command", "remote_set", nlohmann::json::object());
  // A Main command would have been rejected by now; here the missing `on` is not noticed until the
  // task decodes it.
  EXPECT_EQ(bad.wait_for(0s), std::future_status::timeout);
  h.settle();
  EXPECT_FALSE(bad.get().ok);
}

// In a new harness nothing has been heard from the daemon, so these are the initial records. They
// are compared as text, which fixes the order of the members too. daemon_health begins as
// "starting", not "unknown".
TEST(Commands, StateCommandsAnswerTheirRecords) {
  Harness h;
  struct Case {
    const char* command;
    const char* json;
  } cases[] = {
      {"daemon_health", R"({"state":"starting"})"},
      {"inference_state", R"({"power":"unknown","model":null,"llama":null})"},
      {"sessions_state", R"({"state":"unknown"})"},
      {"account_state", R"({"state":"unknown"})"},
      {"remote_state", R"({"state":"unknown"})"},
      {"atproto_state", R"({"state":"unknown"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(h.call(c.command).payload, c.json) << c.command;
}

TEST(CopyText, WritesThePasteboard) {
  Harness h;
  // An empty text is a valid write, and the newline and the three-byte check mark must arrive
  // unchanged.
  for (const char* text : {"ticket-123", "", "multi\nline \xe2\x9c\x93"}) {
    EXPECT_EQ(h.call("copy_text", {{"text", text}}).payload, "null");
    EXPECT_EQ(h.shell().desktop().clipboard(), text);
  }
  // Comes last because the refusal stays switched on for the rest of this harness.
  h.shell().desktop().set_clipboard_refuses(true);
  auto refused = h.call("copy_text", {{"text", "x"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.payload, "the pasteboard refused the write");
}

// A path in the daemon's answer wins. When the answer is JSON but its path is empty, missing or
// not a string, the folder comes from the environment. A 404 or a body that is not JSON is an
// error, with no fallback. The "/xdg/" row shows that a trailing slash is not doubled, and the
// "\xff" row that a path which is not UTF-8 is refused.
TEST(DataDir, TheDaemonsFolderOrTheFallback) {
  struct Case {
    Answer config;
    const char* xdg;  // nullptr: unset
    bool ok;
    const char* answer;
  } cases[] = {
      {{.body = R"({"data":{"path":"/srv/vemlo"}})"}, nullptr, true, R"("/srv/vemlo")"},
      {{.body = R"({"data":{"path":""}})"}, nullptr, true, R"("/home/tester/.local/share/vemlo/data")"},
      {{.body = R"({"data":{"path":7}})"}, "/xdg", true, R"("/xdg/vemlo/data")"},
      {{.body = R"({"data":{}})"}, "", true, R"("/home/tester/.local/share/vemlo/data")"},
      {{.body = R"({})"}, "/xdg/", true, R"("/xdg/vemlo/data")"},
      {{.body = R"({})"}, "/x\xff", false, "the data path is not utf-8"},
      {{.status = 404}, nullptr, false, "/config answered 404 Not Found"},
      {{.body = "nope"}, nullptr, false, "/config is not json"},
  };
  for (const auto& c : cases) {
    platform::Environment::Variables env{{"HOME", "/home/tester"}};
    // A null `xdg` leaves the variable out, while "" sets it to nothing; both rows end up under
    // HOME.
    if (c.xdg) env["XDG_DATA_HOME"] = c.xdg;
    Harness h(platform::Environment::of(env));
    h.daemon().on("/config", c.config);
    auto answer = h.call("data_dir");
    EXPECT_EQ(answer.ok, c.ok) << c.config.body;
    EXPECT_EQ(answer.payload, c.answer) << c.config.body;
  }
}

TEST(DataDir, TheDaemonDownIsTheClientsSentence) {
  Harness h;
  // Points the client at a port where no daemon is expected to listen, so the request itself
  // fails. That error is passed on and does not lead to the fallback folder.
  h.app().state<menubar::Link>()->base = "http://127.0.0.1:9";
  auto answer = h.call("data_dir");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.payload, "error sending request for url (http://127.0.0.1:9/config)");
}

TEST(DataDir, CallsWhileOneWaitsShareItsAnswer) {
  Harness h;
  // The delay keeps the first read open long enough for the other four calls to arrive and join
  // it.
  h.daemon().on("/config", {.body = R"({"data":{"path":"/p"}})", .delay = 300ms});
  // With real threads the first read can be under way while this thread goes on making calls.
  h.shell().set_threaded_tasks(true);
  std::vector<std::shared_future<platform::fake::Answer>> answers;
  for (int i = 0; i < 5; ++i) answers.push_back(h.shell().page_call("panel", "command", "data_dir"));
  for (auto& answer : answers) {
    ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(answer.get().payload, R"("/p")");
  }
  h.shell().join_tasks();
  // Five answers from one request is the proof of sharing; equal payloads alone would not show it.
  EXPECT_EQ(h.daemon().request_count(), 1u);
}

// An absolute XDG_DATA_HOME is used first, then an absolute HOME, then the home given as the
// second argument of Environment::of. With none of them the result is nullopt, as in the "./d"
// row, where the data home is relative and there is no home to fall back on.
TEST(DefaultDir, FromTheEnvironment) {
  using platform::Environment;
  struct Case {
    Environment env;
    std::optional<std::string> folder;
  } cases[] = {
      {Environment::of({{"XDG_DATA_HOME", "/d"}, {"HOME", "/h"}}), "/d/vemlo/data"},
      {Environment::of({{"XDG_DATA_HOME", ""}, {"HOME", "/h"}}), "/h/.local/share/vemlo/data"},
      // A relative data home is ignored, as the base-directory rules say.
      {Environment::of({{"XDG_DATA_HOME", "rel/data"}, {"HOME", "/h"}}), "/h/.local/share/vemlo/data"},
      {Environment::of({{"XDG_DATA_HOME", "./d"}}), std::nullopt},
      {Environment::of({}, "/from/passwd"), "/from/passwd/.local/share/vemlo/data"},
      {Environment::of({}), std::nullopt},
      // An empty or relative home would be read against the working folder: it does not count.
      {Environment::of({{"HOME", ""}}), std::nullopt},
      {Environment::of({{"HOME", "rel/home"}}), std::nullopt},
      {Environment::of({{"HOME", "rel/home"}}, "/from/passwd"), "/from/passwd/.local/share/vemlo/data"},
  };
  for (const auto& c : cases) EXPECT_EQ(menubar::paths::default_dir(c.env), c.folder);
}

// The file manager answers later; the page's call waits for that answer, and the main thread
// never does.
TEST(RevealPath, AnsweredWhenTheFileManagerAnswers) {
  Harness h;
  // A writable array, because mkdtemp replaces the six X's in place with the name it made.
  char folder[] = "/tmp/vemlo-reveal-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::string file = std::string(folder) + "/file";
  // Opening for writing creates the empty file, which is used below as a path that exists but is
  // not a folder.
  std::fclose(std::fopen(file.c_str(), "w"));
  auto& desktop = h.shell().desktop();

  for (bool shown : {true, false}) {
    auto answer = h.shell().page_call("panel", "command", "reveal_path", {{"path", folder}});
    // Lets the main thread do all it can; the call must still be open afterwards, with one reveal
    // waiting at the desktop.
    h.shell().drain();
    EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(desktop.pending_reveals(), 1u);
    ASSERT_TRUE(desktop.answer_reveal(shown));
    // The file manager's answer reaches the page through the main thread, so it needs another
    // drain.
    h.shell().drain();
    ASSERT_EQ(answer.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(answer.get().ok, shown);
    EXPECT_EQ(answer.get().payload, shown ? "null" : "Finder refused the folder");
  }
  EXPECT_EQ(h.shell().calls().back(), std::string("reveal_folder ") + folder);

  // A file, a path that does not exist and an empty path are refused alike. The sentence starts
  // with the path, so for the empty one it begins with a space.
  for (const std::string& missing : {file, std::string(folder) + "/nothing", std::string("")}) {
    auto answer = h.call("reveal_path", {{"path", missing}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, missing + " is not there");
  }
  // The three refusals never got as far as the file manager.
  EXPECT_EQ(desktop.pending_reveals(), 0u);
  // The file goes first, since rmdir removes empty folders only.
  std::remove(file.c_str());
  rmdir(folder);
}

// A task whose body throws (here: a holder left broken) still answers the page, and the flags and
// lists that keep calls apart are free again for the next call.
TEST(Commands, ATaskThatThrowsIsAnswered) {
  Harness h;
  // The inference holder is left broken by a failure while its lock was held.
  auto inference = h.app().state<menubar::inference::Inference>();
  // The throw happens inside update, while the lock is held. It is caught here so the test can go
  // on with the broken holder.
  try {
    inference->update(
        h.app(), [](const menubar::inference::State&) -> std::optional<menubar::inference::State> {
          throw std::runtime_error("boom");
        },
        "inference://state", menubar::inference::to_json);
  } catch (const std::runtime_error&) {
  }
  // The task now throws as it uses the holder, and answer_task puts "inference_set failed: "
  // before the exception's text.
  auto answer = h.call("inference_set", {{"on", true}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.payload, "inference_set failed: a record lock was left broken by a failure while it was held");
  // If the flag stayed set after the throw, later calls would find the switch still busy.
  EXPECT_FALSE(inference->busy.load());
}

// No thread for a task: the page hears so at once, and data_dir's waiting list does not keep the
// call for ever.
TEST(Commands, ATaskThatCannotStartIsAnswered) {
  Harness h;
  h.shell().set_spawn_fails(true);
  // data_dir is called twice on purpose: had the first failure left its reply in the waiting list,
  // the second call would join a read that does not exist and never be answered. `on` is there for
  // inference_set; data_dir ignores it.
  for (const char* name : {"inference_set", "data_dir", "data_dir"}) {
    auto answer = h.call(name, {{"on", false}});
    EXPECT_FALSE(answer.ok) << name;
    // rfind from position 0 tests for a prefix; the rest is the text of the exception that spawn
    // threw.
    EXPECT_EQ(answer.payload.rfind(std::string("could not start ") + name + ": ", 0), 0u) << answer.payload;
  }
  h.shell().set_spawn_fails(false);
  h.daemon().on("/config", {.body = R"({"data":{"path":"/p"}})"});
  // The failed starts left nothing behind, so this call starts a read of its own and gets the
  // folder.
  EXPECT_EQ(h.call("data_dir").payload, R"("/p")");
}

TEST(QuitApp, AnswersAtOnceAndQuitsThroughTheDaemon) {
  Harness h;
  h.daemon().on("/shutdown", {.status = 200});
  auto answer = h.shell().page_call("panel", "command", "quit_app");
  // Ready without settling, because quit_app runs on the main thread and does not wait for the
  // shutdown.
  ASSERT_EQ(answer.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(answer.get().payload, "null");
  // Still no exit code: the program goes on until the daemon has been asked to shut down.
  EXPECT_FALSE(h.shell().exit_code());
  h.settle();
  // The whole list is compared, so the shutdown must be sent once and nothing else with it.
  EXPECT_EQ(h.requests(), std::vector<std::string>{"POST /shutdown"});
  EXPECT_EQ(h.shell().exit_code(), 0);
}

}  // namespace
}  // namespace vemlo
