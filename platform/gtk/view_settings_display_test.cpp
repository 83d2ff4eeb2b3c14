// The views' settings, and the drawing facts read from real X servers: one with GLX (the suite's
// own) and one without.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>

#include "child.hpp"
#include "view_settings.hpp"

using namespace std::chrono_literals;

namespace platform::gtk {
namespace {

// An Xvfb of the test's own, without GLX; its display name, or "" if it did not start.
std::string start_without_glx(support::testing::Child& x) {
  if (support::testing::start(x, {{"Xvfb", "-displayfd", "1", "-extension", "GLX", "-nolisten", "tcp"}, {}, true}))
    return "";
  auto number = x.line(10s);
  return number ? ":" + *number : "";
}

TEST(DrawingFacts, AnXServerWithoutGlxDrawsInSoftwareUnlessForced) {
  if (!std::getenv("DISPLAY") || !gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  unsetenv("VEMLO_DRAWING");
  EXPECT_TRUE(read_drawing_facts(gdk_display_get_default()).gl_display) << "Xvfb has GLX unless told otherwise";

  support::testing::Child x;
  std::string name = start_without_glx(x);
  ASSERT_FALSE(name.empty()) << "Xvfb did not start";
  GdkDisplay* plain = gdk_display_open(name.c_str());
  ASSERT_NE(plain, nullptr);
  DrawingFacts facts = read_drawing_facts(plain);
  EXPECT_FALSE(facts.gl_display);
  EXPECT_FALSE(facts.render_node) << "the node is not looked for without GLX";
  EXPECT_EQ(choose_drawing(facts).why, "the X server has no GLX");

  setenv("VEMLO_DRAWING", "gpu", 1);
  EXPECT_EQ(choose_drawing(read_drawing_facts(plain)).drawing, Drawing::gpu);
  unsetenv("VEMLO_DRAWING");
  gdk_display_close(plain);
}

TEST(DrawingFacts, MesasSoftwareRendererIsToldApartFromAGpu) {
  struct stat node{};
  if (stat("/dev/dri", &node) == 0) GTEST_SKIP() << "this machine has /dev/dri: its renderer may be a GPU";
  std::string renderer = probe_gl_renderer();
  if (renderer.empty()) GTEST_SKIP() << "no surfaceless EGL here";
  // Without a node Mesa falls back to its software renderer, which must never count as a GPU.
  EXPECT_EQ(choose_drawing({"", true, true, renderer}).drawing, Drawing::software) << renderer;
}

TEST(ViewSettings, SoftwareDrawingTurnsAccelerationOffAndGpuKeepsWebKitsDefault) {
  if (!std::getenv("DISPLAY") || !gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  WebKitSettings* defaults = webkit_settings_new();
  WebKitSettings* gpu = make_view_settings(Drawing::gpu);
  WebKitSettings* software = make_view_settings(Drawing::software);
  EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(software), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(gpu),
            webkit_settings_get_hardware_acceleration_policy(defaults));
  for (WebKitSettings* s : {gpu, software}) {
    EXPECT_FALSE(webkit_settings_get_enable_developer_extras(s));
    EXPECT_FALSE(webkit_settings_get_javascript_can_open_windows_automatically(s));
  }
  for (WebKitSettings* s : {defaults, gpu, software}) g_object_unref(s);
}

}  // namespace
}  // namespace platform::gtk
