#pragma once
// A screen file as a crash leaves it, written by the real writer.
#include <filesystem>
#include <string>

#include "media_probe.hpp"

namespace brindle_video_test {

// 100 frames of 320 × 240 at 30 a second, then the writer dropped unfinished: three whole
// fragments reach the disk, the fourth never does. False when the writer failed.
bool write_interrupted_video(const std::filesystem::path& path);

// The last top-level box of that type (type empty when there is none).
Mp4Box last_box(const std::filesystem::path& path, const std::string& type);

}  // namespace brindle_video_test
