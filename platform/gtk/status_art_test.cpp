// The status item's artwork fitted in each box: scaled from one reading as gdk-pixbuf's loader
// would have fitted it, and read again when the artwork changes.
#include "status_art.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace platform::gtk {
namespace {

// A path that cannot be opened gives an empty vector, not an error, so a caller has to check for
// that itself.
std::vector<unsigned char> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<unsigned char> text_bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The artwork read straight through the loader, fitted in `box`: what every look used to start from.
GdkPixbuf* loader_fitted(const std::vector<unsigned char>& bytes, int box) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  // The unary plus turns the lambda into a plain function pointer, which the cast in G_CALLBACK
  // needs.
  g_signal_connect(loader, "size-prepared", G_CALLBACK(+[](GdkPixbufLoader* l, int w, int h, gpointer data) {
                     int b = GPOINTER_TO_INT(data);
                     // Box 0 sets no size, so the image keeps its natural one.
                     if (b <= 0) return;
                     // The tighter side decides: 100 x 80 in a box of 24 gives min(0.24, 0.3) =
                     // 0.24, so 24 x 19 after rounding; 40 x 120 gives 0.2, so 8 x 24.
                     double s = std::min(double(b) / w, double(b) / h);
                     gdk_pixbuf_loader_set_size(l, std::max(1, int(std::lround(w * s))), std::max(1, int(std::lround(h * s))));
                   }),
                   GINT_TO_POINTER(box));
  EXPECT_TRUE(gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), nullptr));
  EXPECT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
  // The loader owns the pixbuf it returns; without a reference of our own the image would go with
  // the loader below.
  GdkPixbuf* pixbuf = GDK_PIXBUF(g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader)));
  g_object_unref(loader);
  return pixbuf;
}

::testing::AssertionResult same_pixels(GdkPixbuf* a, GdkPixbuf* b) {
  if (!a || !b) return ::testing::AssertionFailure() << "no image";
  int aw = gdk_pixbuf_get_width(a), ah = gdk_pixbuf_get_height(a);
  int bw = gdk_pixbuf_get_width(b), bh = gdk_pixbuf_get_height(b);
  if (aw != bw || ah != bh)
    return ::testing::AssertionFailure() << aw << "x" << ah << " against " << bw << "x" << bh;
  // The lengths are compared first, so memcmp never reads past the end of the shorter image.
  if (gdk_pixbuf_get_byte_length(a) != gdk_pixbuf_get_byte_length(b) ||
      std::memcmp(gdk_pixbuf_read_pixels(a), gdk_pixbuf_read_pixels(b), gdk_pixbuf_get_byte_length(a)) != 0)
    return ::testing::AssertionFailure() << "the pixels differ at " << aw << "x" << ah;
  return ::testing::AssertionSuccess();
}

const std::string kSquareSvg =
    "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='80'>"
    "<circle cx='50' cy='40' r='30' fill='black'/></svg>";
const std::string kBarSvg =
    "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='120'>"
    "<rect x='5' y='5' width='30' height='110' fill='red'/></svg>";

TEST(StatusArt, EveryBoxIsTheLoadersFitTwiceOverForPngAndSvg) {
  const std::vector<std::vector<unsigned char>> artworks = {file_bytes(VEMLO_MARK_PNG), text_bytes(kSquareSvg)};
  for (const auto& artwork : artworks) {
    ASSERT_FALSE(artwork.empty());
    // Each box twice: the second comes from what the first kept.
    for (int round = 0; round < 2; ++round) {
      // Box 0 asks for the natural size. All nine sizes are asked for before the second round
      // starts, so a kept size must survive the others being added.
      for (int box : {0, 12, 17, 18, 24, 36, 48, 96, 700}) {
        GdkPixbuf* expected = loader_fitted(artwork, box);
        GdkPixbuf* got = load(artwork, box, nullptr);
        EXPECT_TRUE(same_pixels(got, expected)) << "box " << box << ", round " << round;
        // load hands out a reference even for an image it keeps, so releasing it here leaves the
        // kept one alive for the next round.
        if (got) g_object_unref(got);
        g_object_unref(expected);
      }
    }
  }
}

TEST(StatusArt, AnotherArtworkIsReadAfreshAndUnreadableBytesSayWhy) {
  const auto mark = file_bytes(VEMLO_MARK_PNG);
  const auto bar = text_bytes(kBarSvg);
  // The cache holds one artwork at a time, so the return to the mark is a fresh reading too, after
  // the bar has pushed it out.
  for (const auto* artwork : {&mark, &bar, &mark}) {
    GdkPixbuf* expected = loader_fitted(*artwork, 24);
    GdkPixbuf* got = load(*artwork, 24, nullptr);
    EXPECT_TRUE(same_pixels(got, expected));
    if (got) g_object_unref(got);
    g_object_unref(expected);
  }
  std::string why;
  // The cache is emptied before the new bytes are read, so this failure also drops the mark.
  EXPECT_EQ(load(text_bytes("not an image"), 24, &why), nullptr);
  EXPECT_FALSE(why.empty());
  why.clear();
  // Empty input is turned away before the cache is consulted: after the failure above the cached
  // bytes are empty as well and would compare equal.
  EXPECT_EQ(load({}, 24, &why), nullptr);
  EXPECT_EQ(why, "no image in the data");
  // What was kept for the earlier artwork is not what the next reading gets.
  GdkPixbuf* again = load(bar, 24, nullptr);
  GdkPixbuf* expected = loader_fitted(bar, 24);
  EXPECT_TRUE(same_pixels(again, expected));
  if (again) g_object_unref(again);
  g_object_unref(expected);
}

}  // namespace
}  // namespace platform::gtk
