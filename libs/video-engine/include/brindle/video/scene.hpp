#pragma once
// Scene-change detection: a coarse luma grid of the picture, compared once a second.
#include <array>
#include <cstdint>
#include <span>

namespace brindle::video {

inline constexpr std::size_t kSceneRows = 9;
inline constexpr std::size_t kSceneColumns = 16;
using SceneSignature = std::array<float, kSceneRows * kSceneColumns>;

// Mean luma (0..1) of each of the 9 x 16 cells, row-major. Pixels whose red byte lies beyond the
// buffer are not counted; a cell without pixels is 0. A frame smaller than the grid gives
// overlapping cells.
SceneSignature scene_signature(std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height);

// Mean absolute difference of two signatures, summed in order in single precision.
float scene_difference(const SceneSignature& previous, const SceneSignature& current);

// A change is a difference above 0.12; exactly 0.12 and not-a-number are none.
inline bool is_scene_change(float difference) { return difference > 0.12f; }

}  // namespace brindle::video
