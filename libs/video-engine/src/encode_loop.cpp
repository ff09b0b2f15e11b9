/*
 * Drains the capture channel into an MP4 file and, along the way, reports scene changes, offers
 * preview frames and watches free disk space. The encode thread never waits for the preview: a
 * worker turns frames into JPEG behind a channel that holds one frame. Every way out of the loop
 * leads to the same ending, which finishes the file and then stops the worker.
 */
#include "brindle/video/recorder.hpp"

#include <fmt/format.h>

#include "brindle/log.hpp"
#include "brindle/video/disk_space.hpp"
#include "brindle/video/mp4_writer.hpp"
#include "brindle/video/scene.hpp"

namespace brindle::video {
namespace {

using Clock = std::chrono::steady_clock;

// Hands a preview frame over without ever waiting: a frame still waiting in the channel is
// replaced by the newer one. The encode thread holds a receiving end of its own, so the channel
// never reports itself disconnected here.
void offer_preview(Sender<RawFrame>& tx, Receiver<RawFrame>& own_rx, RawFrame frame, std::uint64_t& coalesced) {
  if (tx.try_send(std::move(frame)) != TrySend::Full) return;
  if (own_rx.try_recv()) ++coalesced;  // the stale frame; none if the worker took it meanwhile
  if (tx.try_send(std::move(frame)) == TrySend::Full) ++coalesced;
}

}  // namespace

// Runs until the frame channel has no sender left. With the preview switched off it still takes
// frames but discards them.
void recording_preview_worker(Receiver<RawFrame> frames, FrameCallback on_preview, SharedFlag preview,
                              Sender<std::uint64_t> report, JpegEncoder jpeg) {
  std::uint64_t skipped = 0;
  while (std::optional<RawFrame> frame = frames.recv()) {
    if (!preview->load()) continue;
    auto picture = jpeg(frame->bgra, frame->width, frame->height, kPreviewMaxWidth, kPreviewQuality);
    if (!picture) {
      ++skipped;
      continue;
    }
    // Checked again because the preview may have been switched off while the JPEG was being made.
    if (preview->load()) call_guarded("on_preview", on_preview, std::move(*picture));
  }
  // The report also marks an orderly end: if the worker dies earlier, its sender vanishes and
  // encode_loop sees a disconnect.
  report.try_send(std::uint64_t{skipped});
}

VideoOutcome encode_loop(EncodeLoopArgs args) {
  VideoSeams& seams = args.seams;

  // The preview worker, when a preview callback is given.
  Worker<void> worker;
  bool worker_runs = false;
  Sender<RawFrame> preview_tx;
  Receiver<RawFrame> preview_own_rx;
  Receiver<std::uint64_t> report_rx;
  if (args.on_preview) {
    auto [tx, rx] = make_channel<RawFrame>(1);
    auto [report_tx, report_rx_end] = make_channel<std::uint64_t>(1);
    auto spawned = Worker<void>::spawn(
        "video-preview", [rx = rx, on_preview = args.on_preview, preview = args.preview,
                          report_tx = std::move(report_tx), jpeg = seams.jpeg]() mutable {
          recording_preview_worker(std::move(rx), std::move(on_preview), std::move(preview), std::move(report_tx),
                                   std::move(jpeg));
        });
    if (spawned) {
      worker = std::move(*spawned);
      worker_runs = true;
      preview_tx = std::move(tx);
      preview_own_rx = rx;
      report_rx = std::move(report_rx_end);
    } else {
      // A worker that can't start costs only the preview; recording goes on.
      log_video(fmt::format("recording preview worker could not start: {}", spawned.error().format_chain()));
    }
  }

  VideoOutcome outcome;
  std::optional<Mp4Writer> writer;
  std::optional<SceneSignature> last_signature;
  std::optional<std::int64_t> last_check_ms;
  std::optional<std::int64_t> last_offer_ms;
  std::uint64_t coalesced = 0;
  Clock::time_point last_disk_check = Clock::now();

  // Tells the callback at once and keeps the text for the outcome. It doesn't leave the loop; the
  // caller has to break.
  auto end_with = [&](std::string text) {
    call_guarded("on_error", args.on_error, std::string(text));
    outcome.error = std::move(text);
  };
  // True when free space ran low (the loop must end).
  auto disk_check = [&] {
    const Clock::time_point now = Clock::now();
    if (now - last_disk_check < seams.disk_check_spacing) return false;
    last_disk_check = now;
    if (!is_disk_low(seams.free_space(args.output))) return false;
    // Asks whoever shares this flag to stop as well, since the loop won't take any more frames.
    args.stop->store(true);
    end_with("disk_low");
    return true;
  };

  // FFmpeg is opened on first use (tens of milliseconds the first time); opening it here overlaps
  // that with the capture's own start rather than holding up the first frame. A failure comes
  // back as the writer's error at that frame.
  (void)ensure_mf_started();
  for (;;) {
    std::optional<CaptureMsg> msg;
    const RecvStatus status = args.frames.recv_timeout(kEncodeReceiveTimeout, msg);
    // Checking here as well keeps the disk watched while no frames arrive.
    if (status == RecvStatus::Timeout) {
      if (disk_check()) break;
      continue;
    }
    if (status == RecvStatus::Disconnected) break;
    if (msg->kind == CaptureMsg::Kind::SourceClosed) {
      end_with("source_closed");
      break;
    }
    if (msg->kind == CaptureMsg::Kind::Err) {
      end_with(std::move(msg->error));
      break;
    }

    CapturedFrame& frame = msg->frame;
    const std::int64_t d = frame.timestamp_ns - args.start_ref_ns;
    // Frames captured before the common start are skipped, so the file never gets a negative time.
    if (d < 0) continue;
    // From nanoseconds to units of 100 ns: 33,333,333 becomes 333,333.
    const std::int64_t pts = d / 100;
    if (!outcome.first_pts) outcome.first_pts = pts;

    // The picture size is known only from the first accepted frame, so a recording without one
    // creates no writer.
    if (!writer) {
      auto created = Mp4Writer::create(args.output, frame.width, frame.height, kVideoFps, kVideoBitrate);
      if (!created) {
        end_with(created.error().format_chain());
        break;
      }
      writer.emplace(std::move(*created));
    }
    if (auto written = writer->write_frame(frame.bgra, frame.width, frame.height, pts); !written) {
      end_with(written.error().format_chain());
      break;
    }

    const std::int64_t ms = d / 1'000'000;
    // Compares with the last checked frame, not the last frame, and the very first check only
    // stores its signature.
    if (!last_check_ms || ms - *last_check_ms > kSceneCheckAfterMs) {
      const SceneSignature signature = scene_signature(frame.bgra, frame.width, frame.height);
      const bool changed = last_signature && is_scene_change(scene_difference(*last_signature, signature));
      last_signature = signature;
      last_check_ms = ms;
      if (changed) call_guarded("on_scene", args.on_scene, static_cast<std::uint64_t>(ms));
    }

    if (worker_runs && args.preview->load() && (!last_offer_ms || ms - *last_offer_ms >= kPreviewSpacingMs)) {
      last_offer_ms = ms;
      // Moves the pixels away, so it must stay after the writer and the scene check, which both
      // read them.
      offer_preview(preview_tx, preview_own_rx, RawFrame{std::move(frame.bgra), frame.width, frame.height},
                    coalesced);
    }

    if (disk_check()) break;
  }

  // Runs after errors too, so that what was already written gets finished.
  if (writer) {
    auto finished = std::move(*writer).finish();
    writer.reset();
    if (finished) {
      outcome.frames = *finished;
    } else {
      outcome.frames = 0;
      // An earlier error is kept, since it explains why the recording ended.
      if (!outcome.error) outcome.error = finished.error().format_chain();
    }
  }

  if (worker_runs) {
    // Dropping the only sender ends the worker's receive loop, so this has to come before the wait
    // below.
    preview_tx.reset();
    preview_own_rx.reset();
    std::optional<std::uint64_t> report;
    std::uint64_t skipped = 0;
    // The wait is bounded so that a preview callback that hangs can't hold up the end of the
    // recording. The thread is joined only once it has reported or dropped its sender.
    switch (report_rx.recv_timeout(seams.preview_worker_wait, report)) {
      case RecvStatus::Received:
        (void)worker.join("recording preview worker panicked");
        skipped = *report;
        break;
      case RecvStatus::Disconnected:
        (void)worker.join("recording preview worker panicked");
        log_video("recording preview worker panicked");
        break;
      case RecvStatus::Timeout:
        log_video(fmt::format("recording preview worker did not stop within {}ms; detaching it",
                              seams.preview_worker_wait.count()));
        worker.detach();
        break;
    }
    if (skipped != 0 || coalesced != 0)
      log_video(fmt::format("recording preview skipped {} JPEG frame(s), coalesced {} stale frame(s)", skipped,
                            coalesced));
  }
  return outcome;
}

}  // namespace brindle::video
