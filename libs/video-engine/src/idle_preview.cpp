/*
 * Runs a live preview on two threads joined by a bounded channel: one captures frames, the other
 * thins them out, encodes them as JPEG and hands them to the caller's callback. A shared stop flag
 * reaches the capture side only; the encoding loop ends when its channel yields nothing or a
 * message that is not a frame. A session with a non-null stop_ still has threads to join.
 */
#include "brindle/video/idle_preview.hpp"

#include <fmt/format.h>

#include "brindle/log.hpp"

namespace brindle::video {

void idle_preview_loop(CaptureReceiver frames, FrameCallback on_frame, JpegEncoder jpeg) {
  std::uint64_t skipped = 0;
  std::optional<std::int64_t> last_ms;
  while (std::optional<CaptureMsg> msg = frames.recv()) {
    if (msg->kind != CaptureMsg::Kind::Frame) break;  // the capture has ended; it says nothing more
    const CapturedFrame& frame = msg->frame;
    const std::int64_t ms = frame.timestamp_ns / 1'000'000;
    // Measured from the last frame tried, not the last one delivered: a failed encode uses up its
    // interval too.
    if (last_ms && ms - *last_ms < kPreviewSpacingMs) continue;
    last_ms = ms;
    auto picture = jpeg(frame.bgra, frame.width, frame.height, kPreviewMaxWidth, kPreviewQuality);
    if (!picture) {
      ++skipped;
      continue;
    }
    call_guarded("preview on_frame", on_frame, std::move(*picture));
  }
  if (skipped != 0)
    log_video(fmt::format(
        "idle preview session skipped {} frame(s) -- JPEG encode failed, degrading gracefully instead of ending the session",
        skipped));
}

Result<IdlePreviewSession> IdlePreviewSession::start(std::string source_id, FrameCallback on_frame, VideoSeams seams) {
  IdlePreviewSession s;
  s.stop_ = std::make_shared<std::atomic<bool>>(false);
  auto [tx, rx] = make_channel<CaptureMsg>(kIdlePreviewCapacity);
  seams = with_real_defaults(std::move(seams));

  auto capture = Worker<void>::spawn("", [platform = seams.platform, id = std::move(source_id), stop = s.stop_,
                                          tx = std::move(tx)]() mutable {
    capture_loop(*platform, std::move(id), std::move(stop), std::move(tx));
  });
  if (!capture) return fail(std::move(capture).error());
  s.capture_thread_ = std::move(*capture);

  auto jpeg = Worker<void>::spawn("", [rx = std::move(rx), on_frame = std::move(on_frame),
                                       encode = std::move(seams.jpeg)]() mutable {
    idle_preview_loop(std::move(rx), std::move(on_frame), std::move(encode));
  });
  if (!jpeg) {
    // Nobody else would ever tell the capture thread to end.
    s.stop_->store(true);
    (void)s.capture_thread_.join("capture thread panicked");
    return fail(std::move(jpeg).error());
  }
  s.jpeg_thread_ = std::move(*jpeg);
  return s;
}

void IdlePreviewSession::stop_threads() {
  // Flag first, or the join of the capture thread could wait forever.
  stop_->store(true);
  (void)capture_thread_.join("capture thread panicked");
  (void)jpeg_thread_.join("idle preview thread panicked");
  // The null flag marks the session as stopped, so the destructor after stop() does not join
  // again.
  stop_.reset();
}

void IdlePreviewSession::stop() && { stop_threads(); }

IdlePreviewSession& IdlePreviewSession::operator=(IdlePreviewSession&& other) noexcept {
  if (this != &other) {
    // Threads already running here are joined before their handles are overwritten; other is left
    // with a null stop_, so its destructor does nothing.
    if (stop_) stop_threads();
    stop_ = std::move(other.stop_);
    capture_thread_ = std::move(other.capture_thread_);
    jpeg_thread_ = std::move(other.jpeg_thread_);
  }
  return *this;
}

IdlePreviewSession::~IdlePreviewSession() {
  if (stop_) stop_threads();
}

}  // namespace brindle::video
