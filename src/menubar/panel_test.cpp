// The panel on the fake backend: set-up, warm-up, placement, the toggle and its guard, the fade
// and its generation check, the height rule and the focus-loss handler. Time is fake.
#include "menubar/panel.hpp"

#include <gtest/gtest.h>

#include "menubar/testing/fixture.hpp"
#include "menubar/tray.hpp"
#include "platform/builder.hpp"
#include "window.hpp"

namespace vemlo::menubar {
namespace {

using namespace std::chrono_literals;
using platform::Rect;
using platform::Screen;
using testing::FakeDelays;
using testing::Harness;

// The harness has already run the panel's set-up when a test body starts, so tests that compare
// whole call lists clear the recorded calls first. `delays` is built from `h.app()` and must stay
// declared after `h`; time moves only through its `advance`.
struct Panel {
  Harness h;
  FakeDelays delays{h.app()};

  platform::fake::FakePanelWindow& window() { return *h.shell().panels().panel("panel"); }
  platform::fake::FakeStatusItem& item() { return h.shell().status_item(); }
  // Matches the full recorded text of a call, arguments included, among those since the last
  // `clear_calls`.
  bool has(const std::string& call) {
    auto calls = window().calls();
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }
};

// No `init` call is needed here because the harness made it. The list is compared whole, so a
// style call added, dropped or moved in `init` fails this test.
TEST(PanelSetUp, ConvertsThePanelWindowAndStylesIt) {
  Panel p;
  EXPECT_EQ(p.h.shell().panels().conversions(), 1);
  EXPECT_EQ(p.window().calls(), (std::vector<std::string>{"set_transparent on", "set_level 25", "set_style_mask 128",
                                                           "set_collection_behaviour 265", "set_shadow on",
                                                           "set_corner_radius 10"}));
  EXPECT_FALSE(p.window().visible());
}

// The harness's own set-up succeeded; the failure is switched on afterwards and `init` is run a
// second time. `init` must hand on the converter's message unchanged.
TEST(PanelSetUp, AConversionErrorEndsTheSetUpWithIt) {
  Harness h;
  h.shell().panels().set_fails("the handle is not a window");
  auto made = panel::init(h.app());
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "Failed to get NSWindow: the handle is not a window");
}

// `init` looks for the configured window before it asks for the converter, so an empty
// configuration aborts even though a converter is registered. The app is built inside the death
// statement and so lives only in the child process.
TEST(PanelSetUpDeathTest, AMissingPanelWindowStopsTheProgram) {
  EXPECT_DEATH(
      {
        platform::Builder builder(0, nullptr, platform::Environment::of({}));
        auto app = builder.panel_converter().build(platform::AppConfig{});
        (void)panel::init(*app);
      },
      "the `panel` window is declared in the application configuration");
}

// Warming shows the window at alpha 0 without making it key, so the page can draw while keyboard
// focus stays where it was.
TEST(WarmUp, ItDrawsUnseenUntilTheFirstFrameAndEndsOnce) {
  Panel p;
  p.window().clear_calls();
  panel::warm_up(p.h.app());
  EXPECT_EQ(p.window().calls(), (std::vector<std::string>{"set_alpha 0", "order_front_regardless"}));
  EXPECT_FALSE(p.window().key());

  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(panel::finish_warm_up(p.h.app()));  // the page's first frame
  EXPECT_FALSE(p.window().visible());
  EXPECT_EQ(p.window().alpha(), 1.0);
  // The timer is not cancelled by the first frame. It still fires at 5 s, but `finish_warm_up`
  // then answers false and no message is printed.
  p.delays.advance(5s);  // the limit then finds nothing to end
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(WarmUp, TheLimitEndsItWithOneMessageAndALaterFirstFrameDoesNothing) {
  Panel p;
  panel::warm_up(p.h.app());
  ::testing::internal::CaptureStderr();
  p.delays.advance(4999ms);
  // Visible here means ordered in, though at alpha 0; one millisecond before the limit the warm-up
  // is still running.
  EXPECT_TRUE(p.window().visible());
  p.delays.advance(1ms);
  EXPECT_FALSE(p.window().visible());
  EXPECT_EQ(p.window().alpha(), 1.0);
  EXPECT_FALSE(panel::finish_warm_up(p.h.app()));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[panel] warm-up timed out waiting for the first frame\n");
}

// A warming panel already counts as visible, so a toggle that looked at visibility alone would
// close it. The warming flag sends the toggle to `show`, which clears the flag; the late first
// frame then finds nothing to end and must not hide the opened panel.
TEST(WarmUp, AToggleWhileWarmingOpensThePanelAndTheFirstFrameThenLeavesItOpen) {
  Panel p;
  panel::warm_up(p.h.app());
  panel::toggle(p.h.app());
  EXPECT_TRUE(p.window().visible());
  EXPECT_TRUE(p.window().key());
  EXPECT_EQ(p.window().alpha(), 1.0);
  EXPECT_FALSE(panel::finish_warm_up(p.h.app()));
  EXPECT_TRUE(p.window().visible());
}

// Two screens side by side, the second one to the right; the fake's panel is 380 x 170.
const Screen kLeft{"left", {0, 0, 1600, 1000}, {0, 0, 1600, 970}, 1};
const Screen kRight{"right", {1600, 200, 1000, 800}, {1600, 200, 1000, 770}, 1};
// The work area starts at y = 30, since y grows upwards and the tray takes the bottom strip.
const Screen kBottomTray{"bottom", {0, 0, 1600, 1000}, {0, 30, 1600, 970}, 1};

// x is the centre less half the width, kept 8 points inside the work area: 1000 - 190 = 810, while
// 20 - 190 = -170 becomes 8 and the right limit is 1600 - 380 - 8 = 1212. y is the work area's top
// less the height, 970 - 170 = 800. A screen does not hold its own right or top edge, hence the
// two edge rows. A centre on no screen is placed from the top, however low its y.
TEST(Placement, UnderTheCentreOnTheScreenHoldingIt) {
  struct Case {
    const char* name;
    std::vector<Screen> screens;
    std::optional<std::pair<double, double>> centre;
    Rect expected;
  } cases[] = {
      {"no centre: right of the main screen", {kLeft, kRight}, std::nullopt, {1212, 800, 380, 170}},
      {"centred under the item", {kLeft}, std::make_pair(1000.0, 985.0), {810, 800, 380, 170}},
      {"near the left edge: 8 points in", {kLeft}, std::make_pair(20.0, 985.0), {8, 800, 380, 170}},
      {"near the right edge: 8 points in", {kLeft}, std::make_pair(1598.0, 985.0), {1212, 800, 380, 170}},
      {"on the second screen", {kLeft, kRight}, std::make_pair(2500.0, 985.0), {2212, 800, 380, 170}},
      {"on the first screen's right edge: the second holds it", {kLeft, kRight}, std::make_pair(1600.0, 985.0),
       {1608, 800, 380, 170}},
      {"on the top edge of every screen: the main one", {kLeft, kRight}, std::make_pair(1800.0, 1000.0),
       {1212, 800, 380, 170}},
      {"on no screen: the main one", {kLeft}, std::make_pair(-50.0, -50.0), {8, 800, 380, 170}},
      {"a tray at the bottom: above it, on the work area's bottom", {kBottomTray}, std::make_pair(1000.0, 15.0),
       {810, 30, 380, 170}},
      {"a centre in the top half of its screen: under it", {kBottomTray}, std::make_pair(1000.0, 501.0),
       {810, 830, 380, 170}},
  };
  for (const auto& c : cases) {
    Panel p;
    p.h.shell().screens().set(c.screens);
    if (c.centre) panel::set_tray_center(p.h.app(), c.centre->first, c.centre->second);
    panel::show(p.h.app());
    EXPECT_EQ(p.window().frame(), c.expected) << c.name;
    // The exact text also covers the redisplay argument, which `place` passes as false.
    EXPECT_TRUE(p.has("set_frame " + std::to_string(int(c.expected.x)) + " " + std::to_string(int(c.expected.y)) +
                      " 380 170"))
        << c.name << ": placed without a redisplay";
  }
}

// The right limit would be 300 - 380 - 8 = -88, below the left one. `place` raises it to 8,
// because `std::clamp` requires its lower bound not to exceed its upper one.
TEST(Placement, APanelWiderThanTheScreenStartsAtTheLeftMargin) {
  Panel p;
  p.h.shell().screens().set({Screen{"small", {0, 0, 300, 600}, {0, 0, 300, 570}, 1}});
  panel::set_tray_center(p.h.app(), 250, 585);
  panel::show(p.h.app());
  EXPECT_EQ(p.window().frame().x, 8);
}

// A tray that reserves no space: the work area is the whole screen and still holds the icon.
const Screen kBare{"bare", {0, 0, 1600, 1000}, {0, 0, 1600, 1000}, 1};
const Screen kBareRight{"bare right", {1600, 200, 1000, 800}, {1600, 200, 1000, 800}, 1};

// The comparisons are strict, so rectangles that merely share an edge do not overlap: a panel
// starting at y = 27 is clear of an icon ending there.
bool overlaps(const Rect& a, const Rect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// The item is clicked where the tray put it, so the frame it reports is what places the panel.
TEST(Placement, ClearOfTheIconsFrameWhereverTheWorkAreaEnds) {
  // Under a top icon the panel's top is the lower of the work area's top and the icon's bottom:
  // min(1000, 976) - 170 = 806, but min(970, 973) - 170 = 800. Above a bottom icon it starts at
  // the higher of the two edges: max(0, 27) = 27, but max(30, 27) = 30.
  struct Case {
    const char* name;
    std::vector<Screen> screens;
    std::optional<Rect> icon;
    Rect expected;
  } cases[] = {
      {"top, the work area holds the icon: under the icon", {kBare}, Rect{988, 976, 24, 24}, {810, 806, 380, 170}},
      {"top, the work area leaves the tray out: at its top, already under the icon", {kLeft},
       Rect{988, 973, 24, 24}, {810, 800, 380, 170}},
      {"top, an icon lower than the strut's edge: under the icon", {kLeft}, Rect{988, 950, 24, 24},
       {810, 780, 380, 170}},
      {"bottom, the work area holds the icon: over the icon", {kBare}, Rect{988, 3, 24, 24}, {810, 27, 380, 170}},
      {"bottom, the work area leaves the tray out: at its bottom, already over the icon", {kBottomTray},
       Rect{988, 3, 24, 24}, {810, 30, 380, 170}},
      {"near the left edge: 8 points in", {kBare}, Rect{2, 976, 24, 24}, {8, 806, 380, 170}},
      {"near the right edge: 8 points in", {kBare}, Rect{1574, 976, 24, 24}, {1212, 806, 380, 170}},
      {"on a second screen whose work area holds it", {kBare, kBareRight}, Rect{2500, 976, 24, 24},
       {2212, 806, 380, 170}},
      {"no frame from the tray: right of the main screen, at the top of its work area", {kBare}, std::nullopt,
       {1212, 830, 380, 170}},
  };
  for (const auto& c : cases) {
    Panel p;
    p.h.shell().screens().set(c.screens);
    p.item().set_frame(c.icon);
    // Opening by a click takes the frame through the tray's own handling instead of setting it on
    // the panel directly.
    p.item().press();
    p.item().release();
    ASSERT_TRUE(p.window().visible()) << c.name;
    EXPECT_EQ(p.window().frame(), c.expected) << c.name;
    if (c.icon) {
      EXPECT_FALSE(overlaps(p.window().frame(), *c.icon)) << c.name;
    }
  }
}

// The centre given is that frame's own centre, so only the forgotten frame can explain the result:
// y is 1000 - 170 = 830, not 976 - 170 = 806.
TEST(Placement, ACentreAloneForgetsTheFrameAndKeepsToTheWorkArea) {
  Panel p;
  p.h.shell().screens().set({kBare});
  panel::set_tray_frame(p.h.app(), Rect{988, 976, 24, 24});
  panel::set_tray_center(p.h.app(), 1000, 988);
  panel::show(p.h.app());
  EXPECT_EQ(p.window().frame(), (Rect{810, 830, 380, 170}));
}

// The fixed edge is the one next to the icon, and the panel never grows past the work area's far
// edge less the height margin.
TEST(Resize, BesideAnIconInTheWorkAreaTheHeightStaysWithinTheRoomLeft) {
  // `set_height` uses the room and fixed edge stored when the click placed the panel. The top icon
  // leaves 976, so the limit is 976 - 16 = 960 and y = 976 - 960 = 16. The bottom icon leaves 1000
  // - 27 = 973, so the limit is 957 and y stays 27.
  struct Case {
    const char* name;
    Rect icon;
    double height;
    Rect expected;
  } cases[] = {
      {"under a top icon: grows downwards", {988, 976, 24, 24}, 300, {810, 676, 380, 300}},
      {"under a top icon: at most the room below it", {988, 976, 24, 24}, 5000, {810, 16, 380, 960}},
      {"over a bottom icon: grows upwards", {988, 3, 24, 24}, 300, {810, 27, 380, 300}},
      {"over a bottom icon: at most the room above it", {988, 3, 24, 24}, 5000, {810, 27, 380, 957}},
  };
  for (const auto& c : cases) {
    Panel p;
    p.h.shell().screens().set({kBare});
    p.item().set_frame(c.icon);
    p.item().press();
    p.item().release();
    panel::set_height(p.h.app(), c.height);
    EXPECT_EQ(p.window().frame(), c.expected) << c.name;
    EXPECT_FALSE(overlaps(p.window().frame(), c.icon)) << c.name;
  }
}

TEST(Toggle, AClickOpensASecondClosesWithTheFadeAndTheGuardIgnoresAnImmediateThird) {
  Panel p;
  panel::toggle(p.h.app());
  EXPECT_TRUE(p.window().visible());
  EXPECT_TRUE(p.item().highlighted());

  p.window().clear_calls();
  panel::toggle(p.h.app());
  // The fade is the only call at this point; the hide waits for the timer at 160 ms.
  EXPECT_EQ(p.window().calls(), (std::vector<std::string>{"animate_alpha 0 160ms"}));
  EXPECT_FALSE(p.item().highlighted());
  EXPECT_TRUE(p.window().visible());  // fading

  p.delays.advance(159ms);
  EXPECT_TRUE(p.window().visible());
  panel::toggle(p.h.app());  // within 200 ms of the close: nothing
  p.delays.advance(1ms);
  EXPECT_FALSE(p.window().visible());
  EXPECT_EQ(p.window().alpha(), 1.0);

  p.delays.advance(39ms);  // 199 ms after the close
  panel::toggle(p.h.app());
  EXPECT_FALSE(p.window().visible());
  p.delays.advance(1ms);
  // Exactly 200 ms after the close the guard no longer holds. The ignored clicks did not restart
  // it, since only a real close records the time.
  panel::toggle(p.h.app());
  EXPECT_TRUE(p.window().visible());
}

// The close takes a generation number as its token and the second `show` moves the number on, so
// the fade's end returns without hiding. `show` is called directly because a toggle at 100 ms
// would fall within the reopen guard.
TEST(Toggle, OpeningDuringTheFadeKeepsThePanelOpen) {
  Panel p;
  panel::show(p.h.app());
  panel::dismiss(p.h.app(), true);
  p.delays.advance(100ms);
  panel::show(p.h.app());
  p.delays.advance(100ms);  // the fade's end finds the generation moved
  EXPECT_TRUE(p.window().visible());
  EXPECT_EQ(p.window().alpha(), 1.0);
  EXPECT_TRUE(p.item().highlighted());
}

TEST(Dismiss, WithoutTheFadeItHidesAtOnceAndAHiddenPanelOnlyLosesTheHighlight) {
  Panel p;
  panel::show(p.h.app());
  panel::dismiss(p.h.app(), false);
  EXPECT_FALSE(p.window().visible());
  EXPECT_EQ(p.window().alpha(), 1.0);
  // Closing without the fade leaves no timer behind that could hide a later opening.
  EXPECT_EQ(p.delays.pending(), 0u);

  p.item().set_highlighted(true);
  p.window().clear_calls();
  auto generation = p.h.app().state<panel::PanelState>()->generation.load();
  // `dismiss` clears the highlight before it checks visibility, then returns. The window and the
  // generation stay untouched.
  EXPECT_TRUE(p.h.call("hide_panel").ok);
  EXPECT_FALSE(p.item().highlighted());
  EXPECT_TRUE(p.window().calls().empty());
  EXPECT_EQ(p.h.app().state<panel::PanelState>()->generation.load(), generation);
}

TEST(Show, OpensKeyedAndHighlightedAndRefreshesTheChats) {
  Panel p;
  panel::show(p.h.app());
  auto calls = p.window().calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
            (std::vector<std::string>{"set_alpha 1", "show_and_make_key"}));
  EXPECT_TRUE(p.item().highlighted());
  // The refresh is spawned by `show`, so it has to settle before the requests are read.
  p.h.settle();
  auto requests = p.h.requests();
  EXPECT_NE(std::find(requests.begin(), requests.end(), "GET /v1/kestrun/session/list"), requests.end());
}

// Focus loss with the pointer on the item is the start of a click there: the panel fades, and the
// close time it records lets the reopen guard swallow the toggle that follows. Elsewhere it hides
// at once. The item's frame includes its top-right corner.
TEST(Blur, FocusLostHidesWithTheFadeOnlyWhenThePointerIsOverTheItem) {
  struct Case {
    const char* name;
    std::string label;
    platform::Point pointer;
    bool fades, hides;
  } cases[] = {
      {"pointer on the item", "panel", {1510, 990}, true, false},
      {"pointer on the item's top-right corner", "panel", {1524, 1000}, true, false},
      {"pointer elsewhere", "panel", {400, 400}, false, true},
      {"another window's focus", "chat", {400, 400}, false, false},
  };
  for (const auto& c : cases) {
    Panel p;
    p.h.shell().screens().set({kLeft}, c.pointer);
    panel::show(p.h.app());
    p.window().clear_calls();
    p.h.shell().window_event(c.label, platform::Focused{false});
    // Time has not moved, so a fading panel has its animation recorded but not yet its hide.
    EXPECT_EQ(p.has("animate_alpha 0 160ms"), c.fades) << c.name;
    EXPECT_EQ(p.has("hide"), c.hides) << c.name;
  }
}

// The panel was not opened, so no stored room applies and the top edge, 100 + 170 = 270, is the
// fixed one. 10 is raised to 40, giving y = 230; 5000 is cut to 970 - 16 = 954, giving y = -684.
// 170.4 differs by 0.4, under the 0.5 threshold, and makes no call.
TEST(Resize, TheHeightIsBoundedAndTheTopEdgeStays) {
  struct Case {
    const char* name;
    double height;
    Rect expected;
  } cases[] = {
      {"too small", 10, {100, 230, 380, 40}},
      {"taller than the screen allows", 5000, {100, -684, 380, 954}},
      {"a little taller", 300, {100, -30, 380, 300}},
      {"less than half a point away", 170.4, {100, 100, 380, 170}},
  };
  for (const auto& c : cases) {
    Panel p;
    p.window().place({100, 100, 380, 170});
    p.window().clear_calls();
    EXPECT_TRUE(p.h.call("resize_panel", {{"height", c.height}}).ok);
    // The command only posts the resize to the main thread; draining runs it.
    p.h.shell().drain();
    EXPECT_EQ(p.window().frame(), c.expected) << c.name;
    EXPECT_EQ(p.window().calls().empty(), c.expected.height == 170) << c.name;
  }
}

// Keeping the top edge instead would give y = 30 + 170 - 300 = -100, below the screen.
TEST(Resize, APanelAboveATrayAtTheBottomKeepsItsBottomEdge) {
  Panel p;
  p.h.shell().screens().set({kBottomTray});
  panel::set_tray_center(p.h.app(), 1000, 15);
  panel::show(p.h.app());
  panel::set_height(p.h.app(), 300);
  EXPECT_EQ(p.window().frame(), (Rect{810, 30, 380, 300}));
}

// Without the fallback to the main screen the requested 5000 would be its own upper bound.
TEST(Resize, APanelOnNoScreenIsBoundedByTheMainScreen) {
  Panel p;
  p.window().place({-5000, -5000, 380, 170});
  panel::set_height(p.h.app(), 5000);
  EXPECT_EQ(p.window().frame().height, 954);
}

// The whole id is checked before anything happens, so a refused one leaves the panel open and no
// chat brought up, while the command still answers ok. The accented letter fails because its UTF-8
// bytes lie outside the ASCII ranges.
TEST(OpenChat, AnIdOfLettersDigitsAndHyphensClosesThePanelAndOpensTheChat) {
  struct Case {
    std::string id;
    bool opens;
  } cases[] = {{"ab-12-CD", true}, {"", false}, {"a/b", false}, {"caf\xc3\xa9", false}, {"a b", false}};
  for (const auto& c : cases) {
    Panel p;
    panel::show(p.h.app());
    EXPECT_TRUE(p.h.call("open_chat", {{"id", c.id}}).ok);
    p.h.settle();
    auto chat = p.h.shell().window("chat");
    EXPECT_EQ(platform::fake::FakeShell::brought_up(p.h.shell().calls(), "chat"), c.opens ? 1u : 0u) << c.id;
    EXPECT_EQ(p.window().visible(), !c.opens) << c.id;
    if (c.opens) {
      ASSERT_TRUE(chat) << c.id;
      EXPECT_EQ(chat->config.url, "chat/" + c.id);
    }
    // The panel closes without the fade when a chat opens, and a refused id does not start one
    // either.
    EXPECT_FALSE(p.has("animate_alpha 0 160ms")) << c.id;
  }
}

}  // namespace
}  // namespace vemlo::menubar
