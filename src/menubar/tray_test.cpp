// The status item on the fake backend: its set-up, the press machine with its 150 ms hold, the
// right-click menu and its actions, the live look and the pointer test. Time is fake.
#include "menubar/tray.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "login.hpp"
#include "menubar/panel.hpp"
#include "menubar/testing/fixture.hpp"
#include "platform/builder.hpp"
#include "window.hpp"

namespace vemlo::menubar {
namespace {

using namespace std::chrono_literals;
using testing::FakeDelays;
using testing::Harness;

// One harness with fake time for a test of the tray. The harness is declared before the delays
// because they are built from its app, and members are initialised in that order.
struct Tray {
  explicit Tray(platform::Environment environment = platform::Environment::of({{"HOME", "/home/tester"}}))
      : h(std::move(environment)) {}
  Harness h;
  FakeDelays delays{h.app()};

  platform::fake::FakeStatusItem& item() { return h.shell().status_item(); }
  platform::fake::FakePanelWindow& panel() { return *h.shell().panels().panel("panel"); }
  // Searches the panel's recorded calls, not its present state, so it stays true after a fade has
  // ended unless the calls are cleared.
  bool fading() {
    auto calls = panel().calls();
    return std::find(calls.begin(), calls.end(), "animate_alpha 0 160ms") != calls.end();
  }
  // The default of 100 ms is below the 150 ms hold, so the release toggles the panel. A value of
  // 150 ms or more would make this a hold.
  void click(std::chrono::milliseconds held = 100ms) {
    item().press();
    delays.advance(held);
    item().release();
  }
};

TEST(TraySetUp, TheItemShowsTheMarkHalfOpaqueWithItsMenuReady) {
  Tray t;
  EXPECT_TRUE(t.item().shown());
  EXPECT_EQ(t.item().alpha(), 0.5);
  EXPECT_EQ(t.item().pop_ups(), 0);  // the menu is not the item's own: only a right click shows it
  // Trays that show the menu themselves have it from the start.
  auto offered = t.item().offered_menu();
  // Four rows, since the separator counts as one.
  ASSERT_EQ(offered.size(), 4u);
  EXPECT_EQ(offered[0].title, "Open Vemlo");
  EXPECT_EQ(offered[3].title, "Quit Vemlo");
  auto press = t.h.app().state<tray::PressState>();
  ASSERT_TRUE(press);
  EXPECT_EQ(press->counter.load(), 0u);

  t.item().right_click();
  auto menu = t.item().menu();
  ASSERT_EQ(menu.size(), 4u);
  EXPECT_EQ(menu[0].title, "Open Vemlo");
  EXPECT_EQ(menu[0].key, "o");
  // Here the optional itself is tested: Open has no check at all. Start at Login must instead hold
  // a value, and that value must be false.
  EXPECT_FALSE(menu[0].checked);
  EXPECT_EQ(menu[1].title, "Start at Login");
  EXPECT_EQ(menu[1].key, "");
  EXPECT_EQ(menu[1].checked, false);
  EXPECT_TRUE(menu[2].separator);
  EXPECT_EQ(menu[3].title, "Quit Vemlo");
  EXPECT_EQ(menu[3].key, "q");
}

// Each block runs in a child process, so the abort ends only the child, and the text is matched
// against what it wrote to stderr. In the second block the thread check comes first in init, so
// the refusal doesn't depend on the icon.
TEST(TraySetUpDeathTest, BrokenInvariantsStopTheProgram) {
  EXPECT_DEATH(
      {
        Harness h;
        h.shell().status_item().refuse_icons();
        (void)tray::init(h.app());
      },
      "the icon is a valid PDF");
  EXPECT_DEATH(
      {
        Harness h;
        std::thread([&] { (void)tray::init(h.app()); }).join();
      },
      "setup runs on the main thread");
}

TEST(Press, AShortClickTogglesOnReleaseAndTheSecondClosesWithTheFade) {
  Tray t;
  t.item().press();
  EXPECT_FALSE(t.panel().visible());  // nothing until the release
  t.delays.advance(100ms);
  t.item().release();
  EXPECT_TRUE(t.panel().visible());
  EXPECT_TRUE(t.item().highlighted());

  // The first press's timer falls due in this stretch, at 150 ms. It holds token 1 while the
  // counter is already 2, so it leaves the open panel alone.
  t.delays.advance(300ms);
  t.click();
  EXPECT_TRUE(t.fading());
  // The panel is hidden and the highlight goes only when the 160 ms fade has run out.
  t.delays.advance(160ms);
  EXPECT_FALSE(t.panel().visible());
  EXPECT_FALSE(t.item().highlighted());
}

TEST(Press, AHoldOf150msShowsThePanelUntilTheReleaseClosesItAtOnce) {
  Tray t;
  t.item().press();
  // One millisecond short of the hold and then exactly on it, which pins the limit at 150 ms.
  t.delays.advance(149ms);
  EXPECT_FALSE(t.panel().visible());
  t.delays.advance(1ms);
  EXPECT_TRUE(t.panel().visible());
  EXPECT_TRUE(t.h.app().state<tray::PressState>()->held.load());
  t.item().release();
  EXPECT_FALSE(t.panel().visible());
  EXPECT_FALSE(t.fading());
  EXPECT_FALSE(t.h.app().state<tray::PressState>()->held.load());
}

// The first press takes token 1 at 0 ms and its release at 50 ms makes the counter 2. The second
// press at 100 ms makes it 3, so the first timer finds a mismatch at 150 ms. The second release at
// 200 ms makes it 4, which voids the second timer, due at 250 ms.
TEST(Press, TwoQuickPressesLeaveTheFirstTimerNothingToDo) {
  Tray t;
  t.click(50ms);  // opens on release
  t.delays.advance(50ms);
  t.item().press();
  t.delays.advance(50ms);  // the first press's timer falls due here
  EXPECT_FALSE(t.h.app().state<tray::PressState>()->held.load());
  t.delays.advance(50ms);
  t.item().release();  // a short second click: closes
  EXPECT_TRUE(t.fading());
  t.delays.advance(1s);
  EXPECT_FALSE(t.panel().visible());
}

// A hold on an open panel shows it again (it stays open) and its release then closes it at once.
TEST(Press, AHoldWhileThePanelIsOpenClosesItOnTheRelease) {
  Tray t;
  t.click();
  t.delays.advance(300ms);
  t.item().press();
  t.delays.advance(200ms);
  EXPECT_TRUE(t.panel().visible());
  t.item().release();
  EXPECT_FALSE(t.panel().visible());
  // A toggle would close an open panel too, but with the fade. Its absence shows that the release
  // took the held path.
  EXPECT_FALSE(t.fading());
}

// The item moves between the press and the release, so each must store the frame afresh. The
// centre is the corner plus half the size: 2000 + 20 / 2 = 2010 and 500 + 30 / 2 = 515, then 115
// and 915.
TEST(Press, EveryPressAndReleaseRemembersTheItemsCentre) {
  Tray t;
  t.item().set_frame(platform::Rect{2000, 500, 20, 30});
  t.item().press();
  auto state = t.h.app().state<panel::PanelState>();
  EXPECT_EQ(state->tray_center, std::make_pair(2010.0, 515.0));
  t.item().set_frame(platform::Rect{100, 900, 30, 30});
  t.item().release();
  EXPECT_EQ(state->tray_center, std::make_pair(115.0, 915.0));
}

TEST(RightClick, PopsTheMenuUpAndLeavesThePanelAndThePressAlone) {
  Tray t;
  t.click();
  auto counter = t.h.app().state<tray::PressState>()->counter.load();
  // Clears what the opening click recorded, so a call found below can only come from the right
  // click.
  t.panel().clear_calls();
  t.item().right_click();
  EXPECT_EQ(t.item().pop_ups(), 1);
  EXPECT_EQ(t.h.app().state<tray::PressState>()->counter.load(), counter);
  EXPECT_TRUE(t.panel().calls().empty());
  EXPECT_TRUE(t.item().highlighted());
}

TEST(Look, LiveIsFullOpacityAndOnlyTheMainThreadChangesIt) {
  Tray t;
  tray::set_live(t.h.app(), true);
  EXPECT_EQ(t.item().alpha(), 1.0);
  tray::set_live(t.h.app(), false);
  EXPECT_EQ(t.item().alpha(), 0.5);
  // The opacity is 0.5 before the thread runs, so a change made from it would show as 1.0. The
  // join makes sure the attempt is over before the check.
  std::thread([&] { tray::set_live(t.h.app(), true); }).join();
  EXPECT_EQ(t.item().alpha(), 0.5);
}

// The cases rely on the fake item's starting frame reaching from 1500 to 1524 across and from 976
// to 1000 upwards. Both corners lie on the edges and count as over; a hundredth of a unit outside
// does not.
TEST(Pointer, OverTheItemWithEveryEdgeIncluded) {
  struct Case {
    const char* name;
    std::optional<platform::Point> pointer;
    bool over;
  } cases[] = {
      {"inside", platform::Point{1510, 990}, true},
      {"bottom-left corner", platform::Point{1500, 976}, true},
      {"top-right corner", platform::Point{1524, 1000}, true},
      {"just right of it", platform::Point{1524.01, 990}, false},
      {"just below it", platform::Point{1510, 975.99}, false},
      {"no pointer", std::nullopt, false},
  };
  for (const auto& c : cases) {
    Tray t;
    t.h.shell().screens().set(t.h.app().screens().all(), c.pointer);
    EXPECT_EQ(tray::pointer_over_item(t.h.app()), c.over) << c.name;
  }
  Tray t;
  t.h.shell().screens().set(t.h.app().screens().all(), platform::Point{1510, 990});
  // The pointer is at a place that counted as inside above, so only the absent frame can make the
  // answer false.
  t.item().set_frame(std::nullopt);  // no tray holds it
  EXPECT_FALSE(tray::pointer_over_item(t.h.app()));
}

TEST(MenuActions, OpenShowsTheChatAndQuitRunsTheQuitFlow) {
  Tray t;
  t.item().right_click();
  ASSERT_TRUE(t.item().choose("Open Vemlo"));
  t.h.settle();
  EXPECT_EQ(platform::fake::FakeShell::brought_up(t.h.shell().calls(), "chat"), 1u);
  ASSERT_TRUE(t.h.shell().window("chat"));
  EXPECT_EQ(t.h.shell().window("chat")->config.url, "index.html");

  ASSERT_TRUE(t.item().choose("Quit Vemlo"));
  // Quit posts the shutdown from a spawned task and then asks the app to exit, so both must be
  // given time to happen before the checks.
  t.h.settle();
  t.h.shell().drain();
  auto requests = t.h.requests();
  EXPECT_NE(std::find(requests.begin(), requests.end(), "POST /shutdown"), requests.end());
  EXPECT_EQ(t.h.shell().exit_code(), 0);
}

// Gives each test a new temporary folder as home and configuration folder, so the autostart entry
// is written there and not in the account that runs the tests.
class StartAtLogin : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so the pattern must be an array that
    // can be changed.
    char pattern[] = "/tmp/vemlo-login-XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  // Write permission is restored first, because rm cannot empty a folder that its owner may not
  // write to.
  void TearDown() override { std::system(("chmod -R u+w '" + dir_ + "'; rm -rf '" + dir_ + "'").c_str()); }
  platform::Environment environment() {
    return platform::Environment::of({{"HOME", dir_}, {"XDG_CONFIG_HOME", dir_ + "/config"}});
  }
  std::string entry() { return dir_ + "/config/autostart/Vemlo.desktop"; }
  static bool exists(const std::string& path) {
    struct stat st;
    // lstat doesn't follow links, so a symbolic link counts as present even when its target is
    // gone.
    return ::lstat(path.c_str(), &st) == 0;
  }
  // The check as a right click's menu shows it; a tray that shows the menu itself holds the same.
  static bool checked(Tray& t) {
    // The right click comes first because it hands the fake the current entries; reading the menu
    // without it could show an older check. Row 1 is Start at Login.
    t.item().right_click();
    bool shown = t.item().menu()[1].checked.value_or(false);
    auto offered = t.item().offered_menu();
    EXPECT_EQ(offered.size(), 4u);
    // EXPECT_EQ doesn't stop the test on a failure, so the size is tested again before the index
    // is used.
    if (offered.size() == 4u) EXPECT_EQ(offered[1].checked, std::optional<bool>(shown)) << "the offered menu's check";
    return shown;
  }

  std::string dir_;
};

// The same row is chosen twice: the first choice finds the service off and enables it, the second
// finds it on and disables it. The entry on disk, the service's answer and the menu's check are
// compared along the way.
TEST_F(StartAtLogin, TheMenuItemSwitchesTheEntryAndItsCheckFollows) {
  Tray t(environment());
  EXPECT_FALSE(checked(t));
  ASSERT_TRUE(t.item().choose("Start at Login"));
  EXPECT_TRUE(exists(entry()));
  EXPECT_TRUE(login::enabled(t.h.app()));
  EXPECT_TRUE(checked(t));
  std::ifstream file(entry());
  std::string text((std::istreambuf_iterator<char>(file)), {});
  // The leading space makes sure the flag stands as an argument of its own in the entry.
  EXPECT_NE(text.find(" --background"), std::string::npos) << text;

  ASSERT_TRUE(t.item().choose("Start at Login"));
  EXPECT_FALSE(exists(entry()));
  EXPECT_FALSE(checked(t));
}

TEST_F(StartAtLogin, TheMenuIsBuiltWithTheCheckOfAnEntryAlreadyThere) {
  ::mkdir((dir_ + "/config").c_str(), 0700);
  ::mkdir((dir_ + "/config/autostart").c_str(), 0700);
  // Written before the tray exists, because the menu takes its first check from the service while
  // it is being built. A bare header is enough for the entry to count as enabled.
  std::ofstream(entry()) << "[Desktop Entry]\n";
  Tray t(environment());
  EXPECT_TRUE(checked(t));
}

TEST_F(StartAtLogin, AFailureIsPrintedAndTheCheckShowsWhatIsTrue) {
  ::mkdir((dir_ + "/config").c_str(), 0700);
  // A plain file under the folder's name makes creating the entry fail whatever the permissions,
  // even when the tests run as root.
  std::ofstream(dir_ + "/config/autostart") << "a file where the folder should be";
  Tray t(environment());
  // Pops the menu up before the capture starts, so the captured text covers only the choice
  // itself.
  t.item().right_click();
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(t.item().choose("Start at Login"));
  std::string err = ::testing::internal::GetCapturedStderr();
  // rfind with position 0 can match only at the start, so this tests for a prefix; the reason
  // after it is left open.
  EXPECT_EQ(err.rfind("[login] couldn't change start at login: ", 0), 0u) << err;
  EXPECT_EQ(err.back(), '\n');
  EXPECT_FALSE(checked(t));
}

}  // namespace
}  // namespace vemlo::menubar
