#include "brindle/video/capture.hpp"

#include <fmt/format.h>

#include "brindle/log.hpp"

namespace brindle::video {

namespace {

enum class End { Stopped, Closed, Failed };

struct Outcome {
  Outcome(End e, Error err = {}) : end(e), error(std::move(err)) {}
  End end;
  Error error;
  std::unique_ptr<FrameSource> source;  // kept until a closed source has been reported
};

// Polls the source until it is told to stop, the source closes, the consumer goes or something fails.
Outcome poll_frames(CapturePlatform& platform, FrameSource& source, const std::atomic<bool>& stop, CaptureSender& tx,
                    std::uint64_t& dropped) {
  std::optional<std::int64_t> last_accepted;
  for (;;) {
    if (stop.load()) return {End::Stopped};
    if (source.closed()) return {End::Closed};
    platform.sleep_ns(kCapturePollPauseNs);
    for (;;) {  // drain what is waiting without sleeping
      if (stop.load()) return {End::Stopped};
      if (source.closed()) return {End::Closed};
      auto waiting = source.try_next_frame();
      if (!waiting) return {End::Failed, std::move(waiting.error()).context("TryGetNextFrame")};
      if (!*waiting) break;
      const std::int64_t now = platform.monotonic_ns();
      if (last_accepted) {
        std::int64_t since = now - *last_accepted;
        if (since < 0) since = 0;
        if (since < kCaptureMinSpacingNs) {
          source.close_frame();  // too soon: released without any copy
          continue;
        }
      }
      auto time_hns = source.frame_time_hns();
      if (!time_hns) {
        source.close_frame();
        return {End::Failed, std::move(time_hns.error()).context("SystemRelativeTime")};
      }
      auto pixels = source.read_frame();
      source.close_frame();
      if (!pixels) return {End::Failed, std::move(pixels.error()).context("read_frame_bgra")};
      CaptureMsg msg = CaptureMsg::make_frame(
          CapturedFrame{std::move(pixels->bgra), pixels->width, pixels->height, *time_hns * 100});
      switch (tx.try_send(std::move(msg))) {
        case TrySend::Sent:
          break;
        case TrySend::Full:
          ++dropped;
          break;
        case TrySend::Disconnected:
          return {End::Stopped};
      }
      // Also for a dropped frame: the pacing follows what was taken from the source.
      last_accepted = now;
      if (stop.load()) return {End::Stopped};
    }
  }
}

Outcome run(CapturePlatform& platform, const std::string& source_id, const std::atomic<bool>& stop, CaptureSender& tx,
            std::uint64_t& dropped) {
  auto resolved = platform.resolve(source_id);
  if (!resolved) return {End::Failed, std::move(resolved.error())};
  if (resolved->kind == CaptureSourceKind::None) return {End::Failed, Error("capture source has kind=None")};
  // Setup failures end at once; only a capture that ran pauses before its final message.
  auto source = platform.open(*resolved);
  if (!source) return {End::Failed, std::move(source.error())};
  Outcome out = poll_frames(platform, **source, stop, tx, dropped);
  (*source)->close();
  platform.sleep_ns(kCaptureEndPauseNs);
  out.source = std::move(*source);
  return out;
}

}  // namespace

void capture_loop(CapturePlatform& platform, std::string source_id, StopFlag stop, CaptureSender tx) {
  std::uint64_t dropped = 0;
  Outcome out = run(platform, source_id, *stop, tx, dropped);
  // The final message may wait for room; it is dropped when the consumer has gone.
  if (out.end == End::Closed) tx.send(CaptureMsg::make_source_closed());
  out.source.reset();
  if (out.end == End::Failed) tx.send(CaptureMsg::make_err(out.error.format_chain()));
  if (dropped != 0)
    log_video(fmt::format("capture dropped {} frame(s) -- encode channel was full (slow encoder/disk), degrading "
                          "gracefully instead of growing memory unbounded",
                          dropped));
  tx.reset();
}

void capture_loop(std::string source_id, StopFlag stop, CaptureSender tx) {
  auto platform = x11_capture_platform();
  capture_loop(*platform, std::move(source_id), std::move(stop), std::move(tx));
}

}  // namespace brindle::video
