/*
 * Decodes in two steps, header then pixels, because the buffer can be sized only once the header
 * has given the dimensions.
 */
#include "jpeg_decode.hpp"

#include <gtest/gtest.h>
#include <turbojpeg.h>

namespace brindle_video_test {

DecodedJpeg decode_jpeg(const brindle::video::JpegFrame& frame, JpegPixels layout) {
  const bool rgb = layout == JpegPixels::Rgb;
  DecodedJpeg d;
  tjhandle tj = tjInitDecompress();
  int subsamp = 0, colorspace = 0;
  EXPECT_EQ(tjDecompressHeader3(tj, frame.bytes.data(), frame.bytes.size(), &d.width, &d.height, &subsamp,
                                &colorspace),
            0);
  d.pixels.resize(std::size_t(d.width) * d.height * (rgb ? 3 : 4));
  // Pitch 0 means rows without padding, which matches the buffer size computed above.
  EXPECT_EQ(tjDecompress2(tj, frame.bytes.data(), frame.bytes.size(), d.pixels.data(), d.width, 0, d.height,
                          rgb ? TJPF_RGB : TJPF_BGRX, 0),
            0);
  tjDestroy(tj);
  return d;
}

}  // namespace brindle_video_test
