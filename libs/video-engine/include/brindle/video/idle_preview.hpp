#pragma once
// The live picture of a monitor or window while no recording runs: a capture thread and a JPEG
// thread that turns at most one frame every 83 ms of frame time into a small JPEG for a callback.
// Nothing is written to disk.
#include <cstddef>
#include <cstdint>
#include <string>

#include "brindle/error.hpp"
#include "brindle/thread.hpp"
#include "brindle/video/callbacks.hpp"
#include "brindle/video/capture.hpp"
#include "brindle/video/recorder.hpp"

namespace brindle::video {

inline constexpr std::size_t kIdlePreviewCapacity = 8;

// The JPEG thread's body: ends when the capture ends (its closing message or a disconnect).
void idle_preview_loop(CaptureReceiver frames, FrameCallback on_frame, JpegEncoder jpeg);

class IdlePreviewSession {
 public:
  // Fails only when a thread cannot be started; a bad source just never delivers a picture.
  // Only `platform` and `jpeg` of the seams are used.
  static Result<IdlePreviewSession> start(std::string source_id, FrameCallback on_frame, VideoSeams seams = {});

  IdlePreviewSession(IdlePreviewSession&&) noexcept = default;
  // A session dropped (or replaced) without stop is stopped the same way.
  IdlePreviewSession& operator=(IdlePreviewSession&& other) noexcept;
  ~IdlePreviewSession();

  // Blocks until both threads have ended: no picture is delivered after it returns.
  void stop() &&;

 private:
  IdlePreviewSession() = default;
  void stop_threads();

  StopFlag stop_;
  Worker<void> capture_thread_;
  Worker<void> jpeg_thread_;
};

}  // namespace brindle::video
