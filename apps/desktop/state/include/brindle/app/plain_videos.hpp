#pragma once
// Screen videos still in fragments made plain when met at start-up: one cut off by a crash and
// adopted ("interrupted"), or one left so when its recording stopped (too little room then, or
// recorded before finished videos were made plain). The window plays a fragmented video only up
// to its first fragment. Runs after start-up's signal, so the copies never hold start-up up.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "brindle/error.hpp"
#include "brindle/storage/storage.hpp"

namespace brindle::app {

// Free bytes on the volume of a path (video::free_disk_bytes; tests give their own).
using FreeBytes = std::function<std::uint64_t(const std::filesystem::path&)>;

// The video path of every row that has one.
Result<std::vector<std::string>> recorded_video_paths(storage::Storage& storage);

// For each path: a copy a cut-off rewrite left beside it ("{path}.partial") is removed; a video
// that is a fragmented MP4 is rewritten plain under its own name (video::make_plain, so only with
// room to spare, and a failure keeps the fragmented file). A file gone or not fragmented is left
// alone without a log line; each rewrite logs one line, made plain or left fragmented.
void make_videos_plain(const std::vector<std::string>& paths, const FreeBytes& free_bytes);

}  // namespace brindle::app
