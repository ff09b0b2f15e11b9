#pragma once
// JPEG pictures for the interface (thumbnails and live previews).
#include <cstdint>
#include <span>
#include <vector>

#include "brindle/error.hpp"

namespace brindle::video {

// A complete JPEG file and the size of the encoded picture.
struct JpegFrame {
  std::vector<std::uint8_t> bytes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Shrinks a BGRA picture to at most `max_width` (never enlarging), drops alpha and encodes JPEG
// at `quality`.
Result<JpegFrame> encode_jpeg(std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height,
                              std::uint32_t max_width, std::uint8_t quality);

}  // namespace brindle::video
