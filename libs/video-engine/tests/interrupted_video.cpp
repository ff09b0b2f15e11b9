/*
 * Makes the damaged recordings that the repair tests start from, and finds the box at which to cut
 * them.
 */
#include "interrupted_video.hpp"

#include "brindle/video/mp4_writer.hpp"

namespace brindle_video_test {

bool write_interrupted_video(const std::filesystem::path& path) {
  auto writer = brindle::video::Mp4Writer::create(path, 320, 240, 30, 4'000'000);
  if (!writer) return false;
  for (int n = 0; n < 100; ++n) {
    auto px = solid_bgra(320, 240, static_cast<std::uint8_t>(n * 2), static_cast<std::uint8_t>(n), 90);
    // Timestamps count 100 ns units: 333'333 is one frame at 30 a second.
    if (!writer->write_frame(px, 320, 240, n * 333'333)) return false;
  }
  return true;
}

Mp4Box last_box(const std::filesystem::path& path, const std::string& type) {
  Mp4Box found;
  // Later matches overwrite earlier ones, so the last one stays.
  for (const auto& b : top_level_box_list(path))
    if (b.type == type) found = b;
  return found;
}

}  // namespace brindle_video_test
