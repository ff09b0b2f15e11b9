#pragma once
// The callbacks through which the video engine reports to its owner. They may run on the
// engine's own threads; a callback that throws is caught at the call, logged, and ignored.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "brindle/video/jpeg.hpp"

namespace brindle::video {

// A detected scene change: its offset from the recording's start, in milliseconds.
using SceneCallback = std::function<void(std::uint64_t)>;
// The video ended with this error text.
using VideoErrorCallback = std::function<void(std::string)>;
// One live preview picture.
using FrameCallback = std::function<void(JpegFrame)>;

// Calls `callback(args...)`; an escaping exception logs "video-engine: {what} callback panicked".
template <class Callback, class... Args>
void call_guarded(std::string_view what, Callback& callback, Args&&... args);

void log_callback_panicked(std::string_view what);

template <class Callback, class... Args>
void call_guarded(std::string_view what, Callback& callback, Args&&... args) {
  try {
    callback(std::forward<Args>(args)...);
  } catch (...) {
    log_callback_panicked(what);
  }
}

}  // namespace brindle::video
