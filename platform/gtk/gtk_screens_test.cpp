// Which monitors are the computer's own panel, told by the connector they are plugged into.
#include "gtk_screens.hpp"

#include <gtest/gtest.h>

namespace platform::gtk {
namespace {

TEST(BuiltinConnector, LaptopPanelsByTheirConnector) {
  struct Case {
    const char* connector;
    bool builtin;
  } cases[] = {
      {"eDP-1", true},     {"eDP1", true},       {"eDP-1-1", true}, {"LVDS-1", true}, {"LVDS1", true},
      {"DSI-1", true},     {"DP-1", false},      {"HDMI-A-1", false}, {"DVI-D-1", false}, {"VGA-1", false},
      {"Virtual-1", false}, {"screen", false},   {"XWAYLAND0", false}, {"edp-1", false},  {"", false},
      {"DP-1-eDP", false},  {nullptr, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(builtin_connector(c.connector), c.builtin) << (c.connector ? c.connector : "(none)");
  }
}

}  // namespace
}  // namespace platform::gtk
