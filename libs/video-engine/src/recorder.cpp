/*
 * Runs one recording on two threads: the capture loop sends messages through a channel to the
 * encode loop, whose result becomes the VideoOutcome. Both threads share the stop_ flag, and
 * preview_ lets the owner switch previews while encoding runs. A non-null stop_ also marks a
 * recorder that still has threads to join; stopping or moving from it clears the pointer, so they
 * are joined once.
 */
#include "brindle/video/recorder.hpp"

#include "brindle/video/disk_space.hpp"
#include "brindle/video/frame_source.hpp"

namespace brindle::video {

VideoSeams with_real_defaults(VideoSeams seams) {
  // Only seams left empty get the real implementation, so a caller can replace one and keep the
  // others.
  if (!seams.platform) seams.platform = x11_capture_platform();
  if (!seams.jpeg) seams.jpeg = encode_jpeg;
  if (!seams.free_space) seams.free_space = free_disk_bytes;
  return seams;
}

Result<VideoRecorder> VideoRecorder::start(std::string source_id, std::filesystem::path output,
                                           std::int64_t start_ref_ns, SceneCallback on_scene,
                                           VideoErrorCallback on_error, FrameCallback on_preview, VideoSeams seams) {
  VideoRecorder r;
  r.stop_ = std::make_shared<std::atomic<bool>>(false);
  // Has to be read before on_preview is moved into args. Without a callback the preview starts
  // switched off.
  r.preview_ = std::make_shared<std::atomic<bool>>(static_cast<bool>(on_preview));
  auto [tx, rx] = make_channel<CaptureMsg>(kRecorderCaptureCapacity);
  seams = with_real_defaults(std::move(seams));
  // Copied out because seams moves into the encode thread's arguments, while the capture thread
  // needs the platform too.
  std::shared_ptr<CapturePlatform> platform = seams.platform;

  auto capture = Worker<void>::spawn("", [platform, id = std::move(source_id), stop = r.stop_,
                                          tx = std::move(tx)]() mutable {
    capture_loop(*platform, std::move(id), std::move(stop), std::move(tx));
  });
  if (!capture) return fail(std::move(capture).error());
  r.capture_thread_ = std::move(*capture);

  EncodeLoopArgs args{std::move(rx),       std::move(output),    start_ref_ns, std::move(on_scene), r.stop_,
                      std::move(on_error), std::move(on_preview), r.preview_,  std::move(seams)};
  auto encode = Worker<VideoOutcome>::spawn("", [args = std::move(args)]() mutable {
    return encode_loop(std::move(args));
  });
  if (!encode) {
    // Nobody else would ever tell the capture thread to end.
    r.stop_->store(true);
    (void)r.capture_thread_.join("capture thread panicked");
    return fail(std::move(encode).error());
  }
  r.encode_thread_ = std::move(*encode);
  return r;
}

void VideoRecorder::set_preview_enabled(bool enabled) { preview_->store(enabled); }

VideoOutcome VideoRecorder::stop_threads() {
  preview_->store(false);
  stop_->store(true);
  const bool capture_panicked = !capture_thread_.join("capture thread panicked");
  VideoOutcome outcome;
  if (auto encoded = encode_thread_.join("video encode thread panicked")) {
    outcome = std::move(*encoded);
  } else {
    outcome = VideoOutcome{std::nullopt, "video encode thread panicked", 0};
  }
  // An error from the encoder takes precedence; a capture panic is reported only when there is
  // none.
  if (capture_panicked && !outcome.error) outcome.error = "capture thread panicked";
  stop_.reset();
  return outcome;
}

VideoOutcome VideoRecorder::stop() && { return stop_threads(); }

VideoRecorder& VideoRecorder::operator=(VideoRecorder&& other) noexcept {
  if (this != &other) {
    // The threads this object already owns must end before their handles are overwritten. This
    // blocks until both are joined and drops the outcome.
    if (stop_) (void)stop_threads();
    stop_ = std::move(other.stop_);
    preview_ = std::move(other.preview_);
    capture_thread_ = std::move(other.capture_thread_);
    encode_thread_ = std::move(other.encode_thread_);
  }
  return *this;
}

VideoRecorder::~VideoRecorder() {
  // Blocks in the same way; a caller who wants the outcome has to call stop() first.
  if (stop_) (void)stop_threads();
}

}  // namespace brindle::video
