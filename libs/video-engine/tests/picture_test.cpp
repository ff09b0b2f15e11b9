#include "brindle/video/picture.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace brindle::video {
namespace {

std::vector<std::uint8_t> solid(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> px) {
  std::vector<std::uint8_t> v(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = px[i % 4];
  return v;
}

TEST(ResizeBgraBox, EqualSizesCopyAndBoxesAverageTruncated) {
  std::vector<std::uint8_t> src(3 * 2 * 4);
  std::iota(src.begin(), src.end(), 0);
  EXPECT_EQ(resize_bgra_box(src, 3, 2, 3, 2), src);

  // 2x2 -> 1x1: each byte is the truncated mean of the four.
  std::vector<std::uint8_t> four = {0, 0, 0, 0, 1, 1, 1, 255, 1, 1, 2, 255, 1, 2, 3, 255};
  EXPECT_EQ(resize_bgra_box(four, 2, 2, 1, 1), (std::vector<std::uint8_t>{0, 1, 1, 191}));

  // 3 columns -> 2: boxes [0,2) and [1,3) overlap, so every source pixel counts.
  std::vector<std::uint8_t> row = {10, 0, 0, 0, 20, 0, 0, 0, 40, 0, 0, 0};
  auto out = resize_bgra_box(row, 3, 1, 2, 1);
  EXPECT_EQ(out[0], 15);
  EXPECT_EQ(out[4], 30);

  // Enlarging repeats the pixel under each destination pixel.
  std::vector<std::uint8_t> one = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(resize_bgra_box(one, 2, 1, 4, 2),
            (std::vector<std::uint8_t>{1, 2, 3, 4, 1, 2, 3, 4, 5, 6, 7, 8, 5, 6, 7, 8,
                                       1, 2, 3, 4, 1, 2, 3, 4, 5, 6, 7, 8, 5, 6, 7, 8}));
}

TEST(FitVideoSize, FitsInto1920x1080EvenAndAtLeastTwo) {
  struct Case {
    std::uint32_t w, h, W, H;
  } cases[] = {{1366, 768, 1366, 768}, {1367, 769, 1366, 768}, {2560, 1440, 1920, 1080}, {3840, 2160, 1920, 1080},
               {2560, 1600, 1728, 1080}, {5120, 1440, 1920, 540}, {1080, 1920, 608, 1080}, {1, 1, 2, 2},
               {3, 3, 2, 2}, {1280, 720, 1280, 720}};
  for (const Case& c : cases) {
    EXPECT_EQ(fit_video_size(c.w, c.h), (PictureSize{c.W, c.H})) << c.w << "x" << c.h;
  }
}

TEST(FitJpegSize, ShrinksToMaximumWidthNeverEnlarges) {
  struct Case {
    std::uint32_t w, h, max, W, H;
  } cases[] = {{1920, 1080, 768, 768, 432}, {500, 300, 768, 500, 300}, {1000, 1, 10, 10, 1},
               {1000, 1, 0, 1, 1}, {3, 3, 2, 2, 2}, {768, 10, 768, 768, 10}};
  for (const Case& c : cases) {
    EXPECT_EQ(fit_jpeg_size(c.w, c.h, c.max), (PictureSize{c.W, c.H})) << c.w << "x" << c.h << " @" << c.max;
  }
}

TEST(IsBlackPicture, MeanLumaBelowTwoIsBlack) {
  // Mean exactly 2.0 (lumas 0.228 and 3.772 in double precision) is not black; grey 2 sums to
  // 1.9999999999999998 and is.
  std::vector<std::uint8_t> two = {2, 0, 0, 255, 2, 4, 4, 255};
  EXPECT_FALSE(is_black_picture(two, 2, 1));
  EXPECT_TRUE(is_black_picture(solid(64, 64, {2, 2, 2, 255}), 64, 64));
  EXPECT_FALSE(is_black_picture(solid(64, 64, {3, 3, 3, 255}), 64, 64));
  EXPECT_TRUE(is_black_picture({}, 0, 0));
  // Only evenly spaced pixels are read: for 1920x1080 the step is 506 (4,099 samples), so a
  // picture that is white except on those pixels counts as black.
  auto pic = solid(1920, 1080, {255, 255, 255, 255});
  for (std::size_t i = 0; i < 1920 * 1080; i += 506) pic[i * 4] = pic[i * 4 + 1] = pic[i * 4 + 2] = 0;
  EXPECT_TRUE(is_black_picture(pic, 1920, 1080));
  // Samples whose red byte lies outside a short buffer are not counted.
  EXPECT_FALSE(is_black_picture(solid(2, 1, {255, 255, 255, 255}), 100, 100));
  EXPECT_TRUE(is_black_picture(std::vector<std::uint8_t>(2, 255), 1, 1));
}

TEST(DrawCursor, DrawnOnlyWhenTheHotSpotIsInsideAndClipped) {
  CursorImage c;
  c.width = 2;
  c.height = 2;
  c.hot_x = 1;
  c.hot_y = 1;
  c.argb = {0xffff0000, 0x80000080, 0x00000000, 0xff00ff00};  // opaque red, half blue, clear, green
  auto pic = solid(4, 4, {0, 0, 0, 255});
  // The area's corner at (100, 50); hot spot at (100, 50) -> the cursor's top-left is clipped.
  c.screen_x = 100;
  c.screen_y = 50;
  ASSERT_TRUE(draw_cursor_bgra(pic, 4, 4, 100, 50, c));
  EXPECT_EQ(pic[0], 0);  // the green pixel (1,1) of the cursor lands on (0,0)
  EXPECT_EQ(pic[1], 255);
  EXPECT_EQ(pic[2], 0);
  // Hot spot at (102, 51): (1,0) red, (2,0) half blue over black, (2,1) green.
  pic = solid(4, 4, {0, 0, 0, 255});
  c.screen_x = 102;
  c.screen_y = 51;
  ASSERT_TRUE(draw_cursor_bgra(pic, 4, 4, 100, 50, c));
  auto at = [&](int x, int y, int ch) { return pic[(y * 4 + x) * 4 + ch]; };
  EXPECT_EQ(at(1, 0, 2), 255);
  EXPECT_EQ(at(2, 0, 0), 0x80);
  EXPECT_EQ(at(1, 1, 0), 0);  // clear pixel: untouched
  EXPECT_EQ(at(2, 1, 1), 255);
  // Hot spot outside the area: nothing drawn.
  auto before = pic;
  c.screen_x = 104;
  EXPECT_FALSE(draw_cursor_bgra(pic, 4, 4, 100, 50, c));
  c.screen_x = 99;
  EXPECT_FALSE(draw_cursor_bgra(pic, 4, 4, 100, 50, c));
  EXPECT_EQ(pic, before);
}

TEST(PackBgraRows, DropsRowPadding) {
  std::vector<std::uint8_t> mapped(std::size_t(4096) * 500, 0xee);
  for (std::size_t y = 0; y < 500; ++y) std::fill_n(mapped.begin() + y * 4096, 4000, std::uint8_t(y));
  auto packed = pack_bgra_rows(mapped, 4096, 1000, 500);
  ASSERT_EQ(packed.size(), 2'000'000u);
  for (std::size_t y = 0; y < 500; ++y) {
    ASSERT_EQ(packed[y * 4000], std::uint8_t(y));
    ASSERT_EQ(packed[y * 4000 + 3999], std::uint8_t(y));
  }
}

}  // namespace
}  // namespace brindle::video
