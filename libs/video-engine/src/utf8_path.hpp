#pragma once
// Paths handed to the media library must be text (the video and the deliverable).
#include <filesystem>

#include "brindle/error.hpp"

namespace brindle::video {

// Paths must be valid UTF-8 text: "path is not valid UTF-8: {}".
Status require_utf8_path(const std::filesystem::path& path);

}  // namespace brindle::video
