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

// The path itself if it exists, else its nearest existing ancestor; "." when none exists.
std::filesystem::path nearest_existing_ancestor(const std::filesystem::path& path);

// Bytes available to this user on the volume of the nearest existing ancestor, or
// kUnknownFreeBytes when that cannot be determined (which never counts as low).
std::uint64_t free_disk_bytes(const std::filesystem::path& path);

}  // namespace brindle::video
