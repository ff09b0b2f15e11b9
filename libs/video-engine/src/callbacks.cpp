/*
 * Turns a callback's name into one log line saying that it panicked.
 */
#include "brindle/video/callbacks.hpp"

#include <fmt/format.h>

#include "brindle/log.hpp"

namespace brindle::video {

void log_callback_panicked(std::string_view what) { log_video(fmt::format("{} callback panicked", what)); }

}  // namespace brindle::video
