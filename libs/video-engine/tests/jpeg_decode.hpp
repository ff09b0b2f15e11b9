#pragma once
// Reads encoded JPEG pictures back with libturbojpeg, so tests look at the pixels.
#include <cstdint>
#include <vector>

#include "brindle/video/jpeg.hpp"

namespace brindle_video_test {

enum class JpegPixels { Rgb, Bgrx };  // 3 bytes a pixel, or 4 with the last unused

struct DecodedJpeg {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // rows top first
};

// Decodes `frame`; a failing libturbojpeg call is a failure of the calling test.
DecodedJpeg decode_jpeg(const brindle::video::JpegFrame& frame, JpegPixels layout);

}  // namespace brindle_video_test
