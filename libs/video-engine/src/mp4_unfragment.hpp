#pragma once
// A finished fragmented MP4 rewritten as a plain one (one sample table, moov after the media),
// packets copied unchanged. Players that read a file as a stream (WebKit's, with preload
// "metadata") learn a fragmented file's length and seek points only as they play it; a plain
// file tells them at once.
#include <filesystem>

#include "brindle/error.hpp"

namespace brindle::video {

// Writes the plain copy beside `path` (its name + ".partial", mode 0600), syncs it and renames it
// over `path`. On any failure the fragmented file stays as it was and the copy is removed.
Status rewrite_unfragmented(const std::filesystem::path& path);

}  // namespace brindle::video
