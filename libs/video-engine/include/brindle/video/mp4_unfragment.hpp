#pragma once
// A fragmented MP4 rewritten as a plain one (one sample table, moov after the media), packets
// copied unchanged. Players that read a file as a stream (WebKit's, with preload "metadata")
// learn a fragmented file's length and seek points only as they play it; a plain file tells them
// at once.
#include <cstdint>
#include <filesystem>

#include "brindle/error.hpp"

namespace brindle::video {

// Whether the file is an MP4 written in fragments: "ftyp" first and a "moof" among its top-level
// boxes, read from the box headers alone (a few small reads for a plain file). Anything else,
// a file too short to hold a box included, is not fragmented. Fails only when the file cannot be
// opened or read.
Result<bool> is_fragmented_mp4(const std::filesystem::path& path);

// Writes the plain copy beside `path` (its name + ".partial", mode 0600, replacing a copy a crash
// left there), syncs it and renames it over `path`, then syncs the folder. A file cut off by a
// crash is copied up to its last whole frame. On any failure, a file with no frame to copy
// included, the fragmented file stays as it was and the copy is removed.
Status rewrite_unfragmented(const std::filesystem::path& path);

// The rewrite, made only when the volume keeps the recording's low-disk mark after the copy
// (`free_bytes` as free_disk_bytes gives them); else "{free} bytes free, too little for a plain
// copy of {size} bytes" and the file is not touched.
Status make_plain(const std::filesystem::path& path, std::uint64_t free_bytes);

}  // namespace brindle::video
