/*
 * Decodes little-endian device bytes to float samples, scaling integers so that the most negative
 * value becomes -1.0. Values are assembled byte by byte, so the buffer needs no alignment.
 */
#include <cstring>

#include "brindle/audio/capture.hpp"

namespace brindle::audio {

std::vector<float> convert_to_f32(std::span<const std::uint8_t> bytes, SampleFormat format) {
  std::size_t size = 0;
  switch (format) {
    case SampleFormat::F32:
    case SampleFormat::I32: size = 4; break;
    case SampleFormat::I16: size = 2; break;
    case SampleFormat::I24: size = 3; break;
    // Must return here, since size is still 0 and would be the divisor below.
    case SampleFormat::Unsupported: return {};
  }
  // Leftover bytes are ignored: 7 bytes of I16 give 3 samples.
  const std::size_t count = bytes.size() / size;
  std::vector<float> out(count);
  const std::uint8_t* p = bytes.data();
  for (std::size_t i = 0; i < count; ++i, p += size) {
    switch (format) {
      case SampleFormat::F32: {
        std::uint32_t bits = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                             std::uint32_t(p[3]) << 24;
        std::memcpy(&out[i], &bits, 4);
        break;
      }
      case SampleFormat::I16: {
        auto v = static_cast<std::int16_t>(std::uint16_t(p[0]) | std::uint16_t(p[1]) << 8);
        out[i] = float(v) * (1.0f / 32768.0f);
        break;
      }
      case SampleFormat::I24: {
        // Only the top byte carries the sign. FF FF FF gives 255 + 65280 - 65536 = -1.
        std::int32_t v = std::int32_t(p[0]) | std::int32_t(p[1]) << 8 | std::int32_t(std::int8_t(p[2])) * 65536;
        out[i] = float(v) * (1.0f / 8388608.0f);
        break;
      }
      case SampleFormat::I32: {
        auto v = static_cast<std::int32_t>(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                                           std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24);
        // A double holds each 32-bit value exactly, so rounding happens once, in the step to
        // float; the largest value, 2147483647, becomes 1.0.
        out[i] = float(double(v) * (1.0 / 2147483648.0));
        break;
      }
      case SampleFormat::Unsupported: break;
    }
  }
  return out;
}

}  // namespace brindle::audio
