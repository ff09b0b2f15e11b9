#include "brindle/video/scene.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "media_probe.hpp"

namespace brindle::video {
namespace {

using brindle_video_test::solid_bgra;

TEST(SceneSignature, CellsAreTheMeanLumaOfTheirPixels) {
  struct Case {
    const char* name;
    std::uint8_t b, g, r;
    float cell;
  };
  for (const Case& c : {Case{"white", 255, 255, 255, 1.0f}, Case{"red", 0, 0, 255, 0.299f},
                        Case{"green", 0, 255, 0, 0.587f}, Case{"black", 0, 0, 0, 0.0f}}) {
    // A 1 x 1 frame: every cell covers the one pixel.
    auto sig = scene_signature(solid_bgra(1, 1, c.b, c.g, c.r), 1, 1);
    for (float v : sig) EXPECT_FLOAT_EQ(v, c.cell) << c.name;
  }
}

TEST(SceneSignature, CountsOnlyPixelsInsideTheBufferAndCellsAreRowMajor) {
  // 32 x 18: each cell is 2 x 2 pixels. Paint the top-right cell (row 0, column 15) white.
  auto px = solid_bgra(32, 18, 0, 0, 0);
  for (int y = 0; y < 2; ++y)
    for (int x = 30; x < 32; ++x)
      for (int k = 0; k < 3; ++k) px[(y * 32 + x) * 4 + k] = 255;
  auto sig = scene_signature(px, 32, 18);
  EXPECT_FLOAT_EQ(sig[15], 1.0f);
  EXPECT_FLOAT_EQ(sig[16], 0.0f);

  // A buffer holding only the first row: row 0 of the grid is half covered, the rest is empty.
  auto white = solid_bgra(32, 18, 255, 255, 255);
  white.resize(32 * 4);
  auto partial = scene_signature(white, 32, 18);
  EXPECT_FLOAT_EQ(partial[0], 1.0f);  // its pixels inside the buffer are all white
  EXPECT_FLOAT_EQ(partial[16], 0.0f);
  EXPECT_FLOAT_EQ(partial[143], 0.0f);

  for (float v : scene_signature({}, 0, 10)) EXPECT_EQ(v, 0.0f);
}

TEST(SceneSignature, ChangeNeedsAMeanDifferenceAboveTwelveHundredths) {
  EXPECT_FALSE(is_scene_change(0.12f));
  EXPECT_TRUE(is_scene_change(std::nextafter(0.12f, 1.0f)));
  EXPECT_FALSE(is_scene_change(std::numeric_limits<float>::quiet_NaN()));

  SceneSignature a{}, b{};
  EXPECT_EQ(scene_difference(a, b), 0.0f);
  b.fill(0.5f);
  EXPECT_FLOAT_EQ(scene_difference(a, b), 0.5f);
  b.fill(0.0f);
  b[0] = 1.0f;  // one cell alone changes the mean by 1/144
  EXPECT_FLOAT_EQ(scene_difference(a, b), 1.0f / 144.0f);
}

}  // namespace
}  // namespace brindle::video
