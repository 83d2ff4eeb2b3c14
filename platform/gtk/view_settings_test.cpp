/*
 * Checks choose_drawing and software_before_toolkit against tables of made-up facts, so it needs
 * no display, GPU or environment variable. The second test also passes each early software verdict
 * on to choose_drawing, which must agree with it.
 */
#include "view_settings.hpp"

#include <gtest/gtest.h>

namespace platform::gtk {
namespace {

TEST(DrawingChoice, SoftwareOnlyWhereThereIsNoUsableGpu) {
  // A hardware renderer whose name mentions LLVM, as llvmpipe's does: matching that word alone
  // would fail its row.
  const std::string radeon = "AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)";
  const std::string intel = "Mesa Intel(R) UHD Graphics 620 (KBL GT2)";
  // A null `why` leaves the wording open; the reason must still not be empty.
  struct Case {
    const char* what;
    DrawingFacts facts;
    Drawing drawing;
    const char* why;
  };
  // Facts are in the order forced, GLX, render node, renderer. Some rows contradict themselves to
  // pin down precedence: the one without GLX still names an Intel GPU, and "GPU" in capitals comes
  // with llvmpipe, so taking it for a forcing would give the wrong drawing.
  const Case cases[] = {
      {"a GPU", {"", true, true, intel}, Drawing::gpu, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)"},
      {"a GPU whose name has LLVM in it", {"", true, true, radeon}, Drawing::gpu, nullptr},
      {"an X server without GLX", {"", false, true, intel}, Drawing::software, "the X server has no GLX"},
      {"no render node", {"", true, false, ""}, Drawing::software, "no GPU render node"},
      {"no GL context on the node", {"", true, true, ""}, Drawing::software, "no GL context on the render node"},
      {"llvmpipe", {"", true, true, "llvmpipe (LLVM 15.0.6, 256 bits)"}, Drawing::software, nullptr},
      {"softpipe", {"", true, true, "softpipe"}, Drawing::software, nullptr},
      {"swrast", {"", true, true, "Mesa DRI swrast"}, Drawing::software, nullptr},
      {"a software rasterizer in capitals", {"", true, true, "Software Rasterizer"}, Drawing::software, nullptr},
      {"forced software on a GPU", {"software", true, true, intel}, Drawing::software, "VEMLO_DRAWING=software"},
      {"forced GPU without one", {"gpu", false, false, ""}, Drawing::gpu, "VEMLO_DRAWING=gpu"},
      {"an unknown forcing chooses", {"fast", true, false, ""}, Drawing::software, "no GPU render node"},
      {"forcing is exact", {"GPU", true, true, "llvmpipe"}, Drawing::software, nullptr},
  };
  for (const Case& c : cases) {
    DrawingChoice choice = choose_drawing(c.facts);
    EXPECT_EQ(choice.drawing, c.drawing) << c.what;
    if (c.why) {
      EXPECT_EQ(choice.why, c.why) << c.what;
    }
    EXPECT_FALSE(choice.why.empty()) << c.what;
  }
}

// GL is kept out of the toolkit's start only where software drawing is already certain then.
TEST(DrawingChoice, SoftwareIsKnownBeforeTheToolkitOnlyWhenForcedOrWithoutARenderNode) {
  struct Case {
    const char* forced;
    bool render_node;
    bool software;
  };
  // Each word is tried with and without a node. "Software" is not the exact word, so it follows
  // the node as "fast" does.
  const Case cases[] = {
      {"", false, true},          {"", true, false},         {"software", true, true}, {"software", false, true},
      {"gpu", false, false},      {"gpu", true, false},      {"fast", false, true},    {"fast", true, false},
      {"Software", false, true},  {"Software", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(software_before_toolkit(c.forced, c.render_node), c.software) << c.forced << " " << c.render_node;
    // Whatever it settles on is what the later choice makes from the same facts.
    if (c.software) {
      // The facts favour the GPU as far as the row allows: with "software" and a node, only the
      // forcing can lead to software. Rows expecting false are skipped, since the later choice may
      // still go either way.
      DrawingFacts facts{c.forced, true, c.render_node, c.render_node ? "Mesa Intel(R) UHD Graphics 620" : ""};
      EXPECT_EQ(choose_drawing(facts).drawing, Drawing::software) << c.forced << " " << c.render_node;
    }
  }
}

}  // namespace
}  // namespace platform::gtk
