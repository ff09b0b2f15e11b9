/*
 * Turns fragmented screen videos into plain MP4 files, one after another. The paths are first
 * collected from the recording rows, and the file work then needs only that list and a way to ask
 * for free space. A video that cannot be handled is logged or passed over, and the loop goes on
 * with the next.
 */
#include "brindle/app/plain_videos.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <chrono>
#include <system_error>

#include "brindle/app/path_text.hpp"
#include "brindle/encoding.hpp"
#include "brindle/log.hpp"
#include "brindle/storage/recordings.hpp"
#include "brindle/video/mp4_unfragment.hpp"

namespace brindle::app {

Result<std::vector<std::string>> recorded_video_paths(storage::Storage& storage) {
  auto rows = BRINDLE_TRY(storage::list_recording_rows(storage));
  std::vector<std::string> paths;
  for (const auto& row : rows) {
    if (row.video_path) paths.push_back(*row.video_path);
  }
  return paths;
}

void make_videos_plain(const std::vector<std::string>& paths, const FreeBytes& free_bytes) {
  for (const auto& text : paths) {
    // With a NUL inside, lstat would look at a shorter path than the one listed.
    if (!refuse_nul_bytes(text)) continue;
    const std::filesystem::path path(text);
    std::filesystem::path partial = path;
    partial += ".partial";
    std::error_code ignored;
    // Nothing else writes this name for a recording already in the list: what lies there is a
    // copy a crash cut off, also when retention has since deleted the video itself.
    std::filesystem::remove(partial, ignored);

    struct stat st;
    // lstat does not follow links, so a symlink is skipped just like a missing file or a folder.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    auto fragmented = video::is_fragmented_mp4(path);
    if (!fragmented) {
      log_brindle(fmt::format("screen video left fragmented: {}: {}", text, fragmented.error().format_chain()));
      continue;
    }
    if (!*fragmented) continue;
    const auto t0 = std::chrono::steady_clock::now();
    if (auto plain = video::make_plain(path, free_bytes(path)); !plain) {
      log_brindle(fmt::format("screen video left fragmented: {}: {}", text, plain.error().format_chain()));
      continue;
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    // The byte count was taken before the rewrite, so it is the size of the fragmented file.
    log_brindle(fmt::format("screen video made plain: {} ({} bytes, {} ms)", text, st.st_size, ms.count()));
  }
}

}  // namespace brindle::app
