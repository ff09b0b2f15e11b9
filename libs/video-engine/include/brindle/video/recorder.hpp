#pragma once
// The video of one recording: a capture thread pulls frames of a monitor or window, an encode
// thread stamps them relative to the recording's start, writes them to the MP4 file, reports
// scene changes, feeds an optional live preview (through a "video-preview" worker) and stops the
// recording when free disk space runs low.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "brindle/channel.hpp"
#include "brindle/error.hpp"
#include "brindle/thread.hpp"
#include "brindle/video/callbacks.hpp"
#include "brindle/video/capture.hpp"
#include "brindle/video/jpeg.hpp"
#include "brindle/video/picture.hpp"

namespace brindle::video {

inline constexpr std::size_t kRecorderCaptureCapacity = 4;
inline constexpr std::chrono::milliseconds kEncodeReceiveTimeout{200};
inline constexpr std::uint32_t kVideoFps = 30;
inline constexpr std::uint32_t kVideoBitrate = 4'000'000;
// A scene check once more than this much frame time has passed since the last one.
inline constexpr std::int64_t kSceneCheckAfterMs = 999;
inline constexpr std::int64_t kPreviewSpacingMs = 83;
inline constexpr std::uint32_t kPreviewMaxWidth = 768;
inline constexpr std::uint8_t kPreviewQuality = 70;
inline constexpr std::chrono::milliseconds kDiskCheckSpacing{5000};
inline constexpr std::chrono::milliseconds kPreviewWorkerWait{500};

// How a video ended, as `VideoRecorder::stop` reports it.
struct VideoOutcome {
  // 100-ns units from the start reference of the first frame not dropped as too early.
  std::optional<std::int64_t> first_pts;
  std::optional<std::string> error;
  std::uint64_t frames = 0;
};

using JpegEncoder = std::function<Result<JpegFrame>(std::span<const std::uint8_t>, std::uint32_t, std::uint32_t,
                                                    std::uint32_t, std::uint8_t)>;
using FreeSpaceProvider = std::function<std::uint64_t(const std::filesystem::path&)>;

// What the recorder runs on. Empty members take the real thing: the X11 display, encode_jpeg,
// free_disk_bytes. Tests put simulations and shorter waits here.
struct VideoSeams {
  std::shared_ptr<CapturePlatform> platform;
  JpegEncoder jpeg;
  FreeSpaceProvider free_space;
  std::chrono::milliseconds disk_check_spacing = kDiskCheckSpacing;
  std::chrono::milliseconds preview_worker_wait = kPreviewWorkerWait;
};

// Fills the empty members with the real things.
VideoSeams with_real_defaults(VideoSeams seams);

using SharedFlag = std::shared_ptr<std::atomic<bool>>;

struct EncodeLoopArgs {
  CaptureReceiver frames;
  std::filesystem::path output;
  std::int64_t start_ref_ns = 0;
  SceneCallback on_scene;
  StopFlag stop;
  VideoErrorCallback on_error;
  FrameCallback on_preview;  // empty: no preview
  SharedFlag preview;
  VideoSeams seams;
};

// The encode thread's body (every member of `seams` must be set): runs until the capture channel disconnects, the capture reports its
// end, the writer fails or free space runs low; always finishes a file it began.
VideoOutcome encode_loop(EncodeLoopArgs args);

// The preview worker's body: JPEG pictures of the frames it receives while `preview` is on; sends
// the number of failed encodings over `report` as it ends.
void recording_preview_worker(Receiver<RawFrame> frames, FrameCallback on_preview, SharedFlag preview,
                              Sender<std::uint64_t> report, JpegEncoder jpeg);

class VideoRecorder {
 public:
  // Starts the capture and encode threads. Nothing is checked here: a bad source or an
  // unwritable path comes back through `on_error` and the outcome. Fails only when a thread
  // cannot be started.
  static Result<VideoRecorder> start(std::string source_id, std::filesystem::path output, std::int64_t start_ref_ns,
                                     SceneCallback on_scene, VideoErrorCallback on_error,
                                     FrameCallback on_preview = {}, VideoSeams seams = {});

  VideoRecorder(VideoRecorder&&) noexcept = default;
  // A recorder dropped (or replaced) without stop is stopped the same way, its outcome discarded.
  VideoRecorder& operator=(VideoRecorder&& other) noexcept;
  ~VideoRecorder();

  // Takes effect at the next frame.
  void set_preview_enabled(bool enabled);

  // Blocks until both threads have ended.
  VideoOutcome stop() &&;

 private:
  VideoRecorder() = default;
  VideoOutcome stop_threads();

  StopFlag stop_;
  SharedFlag preview_;
  Worker<void> capture_thread_;
  Worker<VideoOutcome> encode_thread_;
};

}  // namespace brindle::video
