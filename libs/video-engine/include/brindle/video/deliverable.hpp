#pragma once
// The deliverable of a recording: one MPEG-4 file whose audio is both tracks as a single stereo
// AAC track (microphone left, computer sound right) and whose video, when there is one, is the
// recorded H.264 stream copied unchanged, shifted onto the recording's clock.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "brindle/error.hpp"

namespace brindle::video {

// Builds the deliverable at `output_path` (the extension is the caller's: "mp4" with a video,
// "m4a" without). `video_offset` (100 ns) is added to every video sample's time. The file is
// written beside the output under a temporary name and renamed over it only when the build
// succeeded, so a failed build leaves an earlier deliverable as it was.
Status write_deliverable(const std::optional<std::filesystem::path>& video_path,
                         const std::filesystem::path& mic_path, const std::filesystem::path& sys_path,
                         const std::filesystem::path& output_path, std::int64_t video_offset);

// The temporary file a build of `output_path` writes before renaming it into place.
std::filesystem::path deliverable_temp_path(const std::filesystem::path& output_path);

// Frame i is (left[i] or 0, right[i] or 0) for i below the longer length: the shorter side is
// padded with silence.
std::vector<float> interleave_stereo(std::span<const float> left, std::span<const float> right);

// Signed 16-bit little-endian samples: clamped to [-1, 1], scaled by 32767, halves rounded away
// from zero, NaN as 0.
std::vector<std::uint8_t> pcm16_bytes(std::span<const float> samples);
// The little-endian bytes of each 32-bit float.
std::vector<std::uint8_t> f32_bytes(std::span<const float> samples);

}  // namespace brindle::video
