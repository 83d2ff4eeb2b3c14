// The screens' copy for other threads, on a real X server.
#include <gtest/gtest.h>

#include <cstdlib>

#include "gtk_screens.hpp"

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

}  // namespace
}  // namespace platform::gtk
