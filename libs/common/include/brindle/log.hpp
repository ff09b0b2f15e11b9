#pragma once
// Log lines: formed whole and written with their line feed in one write(2) on standard error,
// so lines of different threads never interleave. A failed write is ignored.
#include <string_view>

namespace brindle {

// Writes `line` (without its line feed) as one line.
void log_line(std::string_view line);

// "brindle: " + text: the prefix of the application, audio and analysis engines.
void log_brindle(std::string_view text);

// "video-engine: " + text: the prefix of the video engine.
void log_video(std::string_view text);

}  // namespace brindle
