// The whole start-up on the fake backend: the order of assembly, the setup hook, run events.
#include "main.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "config/config.hpp"
#include "fake_shell.hpp"
#include "menubar/account.hpp"
#include "menubar/atproto.hpp"
#include "menubar/awake.hpp"
#include "menubar/inference.hpp"
#include "menubar/panel.hpp"
#include "menubar/remote.hpp"
#include "menubar/sessions.hpp"
#include "menubar/tray.hpp"
#include "menubar/watch.hpp"
#include "platform/builder.hpp"
#include "window.hpp"

namespace vemlo {
namespace {

using platform::fake::FakeShell;

struct Outcome {
  int status = -1;
  std::vector<std::string> calls;
  std::size_t chats = 0;  // times the chat window was made or brought forward
};

class StartUp : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vemlo-main-XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // Runs the program with `args`; `drive` runs on the main thread once it is ready.
  Outcome launch(std::vector<std::string> args, std::function<void(FakeShell&)> drive = nullptr) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    Outcome result;
    platform::fake::drive_next([&](FakeShell& shell) {
      if (drive) drive(shell);
      result.calls = shell.calls();
    });
    // A socket of its own per launch: an earlier app of this process may still listen on its own.
    std::string socket = dir_ + "/si-" + std::to_string(++launches_) + ".sock";
    result.status = app_main(int(argv.size()), argv.data(), Launch{config::build, socket, environment_});
    result.chats = FakeShell::brought_up(result.calls, "chat");
    return result;
  }

  std::string dir_;
  int launches_ = 0;
  platform::Environment environment_ = platform::Environment::of({{"VEMLO_BIN", "/bin/true"}, {"HOME", "/home/tester"}});
};

TEST_F(StartUp, TheConfiguredPanelWindowExistsBeforeSetupAndTheChatWindowOpens) {
  std::optional<platform::App> seen;
  auto r = launch({"vemlo-desktop"}, [&](FakeShell& shell) {
    auto panel = shell.window("panel");
    ASSERT_TRUE(panel);
    EXPECT_FALSE(panel->visible);
    // The set-up hid the Dock icon; the chat window shows it again.
    ASSERT_TRUE(shell.window("chat"));
    EXPECT_EQ(shell.window("chat")->config.url, "index.html");
    EXPECT_EQ(shell.policy(), platform::ActivationPolicy::Regular);
  });
  EXPECT_EQ(r.status, 0);
  ASSERT_GE(r.calls.size(), 3u);
  EXPECT_EQ(r.calls[0], "run");
  EXPECT_EQ(r.calls[1], "create_window panel");
  EXPECT_EQ(r.calls[2], "set_activation_policy accessory");
  EXPECT_EQ(r.chats, 1u);
}

TEST_F(StartUp, BackgroundIsMatchedExactlyInAnyPosition) {
  struct Case {
    std::vector<std::string> args;
    bool opens_chat;
  } cases[] = {
      {{"vemlo-desktop", "--background"}, false},
      {{"--background"}, false},
      {{"vemlo-desktop", "x", "--background", "y"}, false},
      {{"vemlo-desktop", "--background=1"}, true},
      {{"vemlo-desktop", "--Background"}, true},
      {{"vemlo-desktop", "--background "}, true},
      {{"vemlo-desktop", "\xff--background"}, true},
  };
  for (auto& c : cases) {
    auto r = launch(c.args);
    EXPECT_EQ(r.chats, c.opens_chat ? 1u : 0u) << c.args.back();
  }
}

TEST(Setup, HoldersAndTheirFirstRecords) {
  std::string program = "vemlo-desktop";
  std::string background = "--background";
  char* argv[] = {program.data(), background.data()};
  platform::Builder builder(2, argv, platform::Environment::of({{"VEMLO_BIN", "/bin/true"}}));
  builder.panel_converter();
  auto config = config::build();
  ASSERT_TRUE(config);
  auto app = builder.build(*config);
  ASSERT_TRUE(app);
  // As the ready sequence does: the configured windows first, then the setup hook.
  ASSERT_TRUE(app->create_window(config->windows[0]));
  ASSERT_TRUE(on_setup(*app));

  using namespace menubar;
  EXPECT_EQ(daemon::to_json(daemon::current(*app)), R"({"state":"starting"})");
  EXPECT_EQ(inference::to_json(inference::current(*app)), R"({"power":"unknown","model":null,"llama":null})");
  EXPECT_EQ(account::to_json(account::current(*app)), R"({"state":"unknown"})");
  EXPECT_EQ(sessions::to_json(sessions::current(*app)), R"({"state":"unknown"})");
  EXPECT_EQ(remote::to_json(remote::current(*app)), R"({"state":"unknown"})");
  EXPECT_EQ(atproto::to_json(atproto::current(*app)), R"({"state":"unknown"})");
  EXPECT_EQ(awake::to_json(awake::awake_state(*app)),
            R"({"active":false,"paused":false,"since":null,"until":null,"frozen":null,)"
            R"("power":{"pluggedIn":false,"batteryPercent":null},"available":false,"lid":null,"lidOffered":false})");
  auto atp = app->state<atproto::Atproto>();
  EXPECT_EQ(atp->failures.load(), 0u);
  EXPECT_FALSE(atp->signing_in.load());
  auto inf = app->state<inference::Inference>();
  EXPECT_FALSE(inf->busy.load());
  EXPECT_FALSE(inf->started);
  EXPECT_FALSE(inf->pending);
  EXPECT_FALSE(app->state<remote::Remote>()->busy.load());
  auto press = app->state<tray::PressState>();
  ASSERT_TRUE(press);
  EXPECT_EQ(press->counter.load(), 0u);
  // The warm-up has begun; the page's first frame ends it once.
  EXPECT_TRUE(panel::finish_warm_up(*app));
  EXPECT_FALSE(panel::finish_warm_up(*app));
  platform::fake::of(*app).discard_pending();  // the watch loop never ran here
}

TEST_F(StartUp, AMissingDaemonProgramBecomesTheProblemAndStartUpGoesOn) {
  environment_ = platform::Environment::of({{"VEMLO_BIN", "/nonexistent"}});
  testing::internal::CaptureStderr();
  auto r = launch({"vemlo-desktop"});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(err.find("[daemon] Couldn't start Vemlo with /nonexistent: No such file or directory\n"), std::string::npos)
      << err;
  EXPECT_EQ(window::problem(), "Couldn't start Vemlo with /nonexistent: No such file or directory");
  EXPECT_EQ(r.chats, 1u);
}

TEST_F(StartUp, RunEvents) {
  auto r = launch({"vemlo-desktop", "--background"}, [](FakeShell& shell) {
    shell.last_window_closed();  // refused: the program stays in the menu bar
    EXPECT_FALSE(shell.stopped());
    shell.reopen();
    shell.second_launch({"vemlo-desktop", "--background"}, "/elsewhere");
    shell.drain();  // the hand-over brings the window forward on the main thread
  });
  EXPECT_EQ(r.status, 0);
  // Reopen and the hand-over each bring the chat window forward, "--background" or not.
  EXPECT_EQ(r.chats, 2u);
  EXPECT_EQ(std::count(r.calls.begin(), r.calls.end(), "stop 0"), 0);
}

TEST_F(StartUp, TheProgramsOwnExitGoesAheadWithItsCode) {
  auto r = launch({"vemlo-desktop", "--background"}, [](FakeShell& shell) {
    platform::App app = shell.app();
    app.exit(0);
    shell.drain();
    EXPECT_TRUE(shell.stopped());
    EXPECT_EQ(shell.exit_code(), 0);
  });
  EXPECT_EQ(r.status, 0);
}

// A builder that fails and one that throws end alike: status 101 and the diagnostic.
TEST_F(StartUp, AFailingConfigurationExitsWith101) {
  using Build = std::function<support::Result<platform::AppConfig>()>;
  struct Case {
    Build build;
    const char* diagnostic;
  } cases[] = {
      {[]() -> support::Result<platform::AppConfig> { return support::error("version x does not parse"); },
       "the application configuration failed during creation: version x does not parse\n"},
      {[]() -> support::Result<platform::AppConfig> { throw std::invalid_argument("label pattern [ does not parse"); },
       "the application configuration failed during creation: label pattern [ does not parse\n"},
      {[]() -> support::Result<platform::AppConfig> { throw 7; },
       "the application configuration failed during creation: an unknown exception\n"},
  };
  for (auto& c : cases) {
    std::string program = "vemlo-desktop";
    char* argv[] = {program.data()};
    testing::internal::CaptureStderr();
    int status = app_main(1, argv, Launch{c.build, dir_ + "/si.sock", environment_});
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 101);
    EXPECT_NE(err.find(c.diagnostic), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace vemlo
