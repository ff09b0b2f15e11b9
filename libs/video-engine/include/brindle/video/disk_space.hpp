#pragma once
// Free space on the volume that holds (or will hold) a path.
#include <cstdint>
#include <filesystem>
#include <limits>

namespace brindle::video {

inline constexpr std::uint64_t kUnknownFreeBytes = std::numeric_limits<std::uint64_t>::max();
// Recording stops below this much free space (2 GiB); exactly 2 GiB is still enough.
inline constexpr std::uint64_t kDiskLowBytes = 2'147'483'648;

inline bool is_disk_low(std::uint64_t free_bytes) { return free_bytes < kDiskLowBytes; }

// Whether a copy of `file_bytes` may be written next to the file and still leave the volume at or
// above the low mark: the finished video's plain copy must not take the room that the tracks still
// being closed, or the next recording, need. Unknown free space counts as room.
inline bool copy_leaves_room(std::uint64_t file_bytes, std::uint64_t free_bytes) {
  return free_bytes == kUnknownFreeBytes || (free_bytes >= file_bytes && !is_disk_low(free_bytes - file_bytes));
}

// The path itself if it exists, else its nearest existing ancestor; "." when none exists.
std::filesystem::path nearest_existing_ancestor(const std::filesystem::path& path);

// Bytes available to this user on the volume of the nearest existing ancestor, or
// kUnknownFreeBytes when that cannot be determined (which never counts as low).
std::uint64_t free_disk_bytes(const std::filesystem::path& path);

}  // namespace brindle::video
