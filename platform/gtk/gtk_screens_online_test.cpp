// The screens' copy for other threads, on a real X server.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "gtk_screens.hpp"

// Last: Xlib's macros would clash with the test framework's names.
#include <X11/Xlib.h>
#undef Bool
#undef None
#undef Status

namespace platform::gtk {
namespace {

TEST(ScreensOnline, EmptyUntilReadThenTheLastReading) {
  if (!std::getenv("DISPLAY") || !gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  GtkScreens screens;
  EXPECT_EQ(screens.online(), std::nullopt) << "filled before anything was read";
  auto all = screens.all();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(screens.online(), all);
  for (const auto& screen : all) EXPECT_FALSE(screen.builtin) << "an X server's virtual screen is no laptop panel";
}

TEST(ScreensWatch, FillsTheCopyAtOnce) {
  if (!std::getenv("DISPLAY") || !gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  GtkScreens screens;
  ASSERT_TRUE(screens.watch([] {}));
  ASSERT_TRUE(screens.online()) << "a thread asking before anything read the screens got nothing";
  EXPECT_EQ(*screens.online(), screens.all());
}

// Without a window manager the work area is worked out from the other clients' windows, which may
// go at any moment: an X error about one of them must not end the program.
TEST(ScreensWorkArea, OtherClientsWindowsGoingWhileReadEndNothing) {
  if (!std::getenv("DISPLAY") || !gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  std::atomic<bool> going{true};
  std::thread churn([&] {
    ::Window root = DefaultRootWindow(other);
    while (going) {
      std::vector<::Window> windows;
      for (int i = 0; i < 40; ++i) {
        windows.push_back(XCreateSimpleWindow(other, root, i, i, 10, 10, 0, 0, 0));
        XMapWindow(other, windows.back());
      }
      XSync(other, False);
      for (auto window : windows) XDestroyWindow(other, window);
      XSync(other, False);
    }
  });
  GtkScreens screens;
  std::size_t read = 0;
  for (int i = 0; i < 400; ++i) read += screens.all().size();
  going = false;
  churn.join();
  XCloseDisplay(other);
  EXPECT_GE(read, 400u);
}

}  // namespace
}  // namespace platform::gtk
