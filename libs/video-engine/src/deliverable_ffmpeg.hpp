#pragma once
// The FFmpeg side of the deliverable build: a muxer sink and the video file's packet reader.
#include <filesystem>
#include <memory>

#include "brindle/error.hpp"
#include "brindle/video/deliverable_sink.hpp"

namespace brindle::video {

// Creates `path` for writing with the muxer `format_name` ("mp4"), named explicitly because the
// temporary name has no telling extension.
Result<std::unique_ptr<DeliverableSink>> open_ffmpeg_deliverable_sink(const std::filesystem::path& path,
                                                                      const char* format_name);

// Paths must be valid UTF-8 text: "path is not valid UTF-8: {}".
Status require_utf8_path(const std::filesystem::path& path);

}  // namespace brindle::video
