/*
 * Encodes synthetic two-colour pictures and decodes them again with libturbojpeg, so sizes and
 * colours are checked on the finished JPEG and not only on what the encoder reports.
 */
#include "brindle/video/jpeg.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "jpeg_decode.hpp"

namespace brindle::video {
namespace {

using brindle_video_test::decode_jpeg;
using brindle_video_test::DecodedJpeg;
using brindle_video_test::JpegPixels;

// Left half one colour, right half another.
std::vector<std::uint8_t> halves(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> v(std::size_t(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &v[(std::size_t(y) * w + x) * 4];
      if (x < w / 2) {
        p[0] = 200, p[1] = 40, p[2] = 10;  // blue-ish: B=200 G=40 R=10
      } else {
        p[0] = 30, p[1] = 160, p[2] = 240;
      }
      p[3] = 0;  // alpha is never used
    }
  return v;
}

// The height follows the width's scale but never drops below 1: 1000 × 1 limited to 10 would give
// a height of 0.01 and becomes 10 × 1. A limit of 0 still gives a 1 × 1 picture.
TEST(EncodeJpeg, SizesFittedAndColoursKept) {
  struct Case {
    std::uint32_t w, h, max, W, H;
  } cases[] = {{1920, 1080, 768, 768, 432}, {500, 300, 768, 500, 300}, {1000, 1, 10, 10, 1}, {1000, 1, 0, 1, 1}};
  for (const Case& c : cases) {
    auto frame = encode_jpeg(halves(c.w, c.h), c.w, c.h, c.max, 70);
    ASSERT_TRUE(frame) << frame.error().format_chain();
    EXPECT_EQ(frame->width, c.W);
    EXPECT_EQ(frame->height, c.H);
    DecodedJpeg d = decode_jpeg(*frame, JpegPixels::Rgb);
    EXPECT_EQ(d.width, int(c.W));
    EXPECT_EQ(d.height, int(c.H));
    // The tiny pictures have no area well away from the colour edge, so only their sizes are
    // checked.
    if (c.W >= 100) {
      // Well inside each half the decoded colour matches the source within a small error.
      auto px = [&](int x, int y) { return &d.pixels[(std::size_t(y) * d.width + x) * 3]; };
      const std::uint8_t* l = px(d.width / 4, d.height / 2);
      const std::uint8_t* r = px(d.width * 3 / 4, d.height / 2);
      // The decoded order is RGB, so the source's B=200 G=40 R=10 is expected reversed. The margin
      // of 6 allows for lossy compression.
      EXPECT_NEAR(l[0], 10, 6);
      EXPECT_NEAR(l[1], 40, 6);
      EXPECT_NEAR(l[2], 200, 6);
      EXPECT_NEAR(r[0], 240, 6);
      EXPECT_NEAR(r[1], 160, 6);
      EXPECT_NEAR(r[2], 30, 6);
    }
  }
}

TEST(EncodeJpeg, RejectsEmptySizesAndWrongBufferLengths) {
  std::vector<std::uint8_t> none;
  // An empty buffer has just the length that 0 × 10 × 4 asks for, so only the check of the
  // dimensions can reject it.
  EXPECT_EQ(encode_jpeg(none, 0, 10, 768, 70).error().format_chain(), "width/height must be > 0, got 0x10");
  EXPECT_EQ(encode_jpeg(none, 10, 0, 768, 70).error().format_chain(), "width/height must be > 0, got 10x0");
  // One byte short of 10 × 10 × 4 = 400.
  std::vector<std::uint8_t> short_buf(399);
  EXPECT_EQ(encode_jpeg(short_buf, 10, 10, 768, 70).error().format_chain(),
            "bgra buffer length 399 != expected 400 for 10x10");
}

}  // namespace
}  // namespace brindle::video
