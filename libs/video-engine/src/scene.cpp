/*
 * Reduces a BGRA picture to a grid of average brightness values from 0 to 1, then compares two
 * grids by their mean absolute difference. Equal grids give 0, all black against all white gives
 * about 1.
 */
#include "brindle/video/scene.hpp"

#include <algorithm>
#include <cmath>

namespace brindle::video {
namespace {

// [lo, hi) of part k of n over a length: floor(k*len/n) to ceil((k+1)*len/n), never empty.
std::pair<std::uint64_t, std::uint64_t> cell_span(std::uint64_t k, std::uint64_t n, std::uint64_t len) {
  // For 100 pixels in 16 parts, part 1 is [6, 13) and overlaps part 0, [0, 7), by one pixel. With
  // only 4 pixels, part 5 is [1, 2), so small pictures reuse pixels.
  const std::uint64_t lo = k * len / n;
  const std::uint64_t up = ((k + 1) * len + n - 1) / n;
  return {lo, std::min(std::max(up, lo + 1), len)};
}

}  // namespace

SceneSignature scene_signature(std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height) {
  SceneSignature cells{};
  if (width == 0 || height == 0) return cells;
  const std::uint64_t w = width, h = height, n = bgra.size();
  for (std::uint64_t i = 0; i < kSceneRows; ++i) {
    const auto [y0, y1] = cell_span(i, kSceneRows, h);
    for (std::uint64_t j = 0; j < kSceneColumns; ++j) {
      const auto [x0, x1] = cell_span(j, kSceneColumns, w);
      std::uint64_t sum = 0, count = 0;
      for (std::uint64_t y = y0; y < y1; ++y) {
        for (std::uint64_t x = x0; x < x1; ++x) {
          const std::uint64_t at = (y * w + x) * 4;
          if (at + 2 >= n) break;  // the rest of this row lies beyond the buffer too
          sum += 299 * std::uint64_t{bgra[at + 2]} + 587 * std::uint64_t{bgra[at + 1]} + 114 * std::uint64_t{bgra[at]};
          ++count;
        }
      }
      // A cell wholly beyond the buffer has count 0 and comes out as 0. The integer weights add up
      // to 1000, hence the division by 1000 below.
      const double mean = static_cast<double>(sum) / static_cast<double>(std::max<std::uint64_t>(count, 1));
      cells[i * kSceneColumns + j] = static_cast<float>(mean / 1000.0 / 255.0);
    }
  }
  return cells;
}

float scene_difference(const SceneSignature& previous, const SceneSignature& current) {
  float s = 0.0f;
  for (std::size_t k = 0; k < previous.size(); ++k) s = s + std::fabs(previous[k] - current[k]);
  return s / static_cast<float>(previous.size());
}

}  // namespace brindle::video
