#include "brindle/app/live_preview.hpp"

#include <utility>

#include "brindle/app/app_state.hpp"
#include "brindle/app/panic.hpp"
#include "brindle/app/records_json.hpp"
#include "brindle/encoding.hpp"
#include "brindle/log.hpp"

namespace brindle::app {

void emit_video_preview(AppHandle& handle, const video::JpegFrame& frame) {
  PreviewFrame payload{base64_encode(frame.bytes), frame.width, frame.height};
  auto sent = handle.emit(kVideoPreviewEvent, to_json(payload));
  if (!sent) log_brindle("failed to emit video-preview event: " + sent.error().format_chain());
}

video::FrameCallback preview_frame_callback(std::shared_ptr<AppHandle> handle) {
  if (!handle) return [](video::JpegFrame) {};
  return [handle = std::move(handle)](video::JpegFrame frame) { emit_video_preview(*handle, frame); };
}

Status AppState::start_preview(std::string source_id) {
  // One lock at a time: the handle, then the recording slot, then the preview slot.
  auto handle = BRINDLE_TRY(copy_app_handle());
  video::FrameCallback on_frame = preview_frame_callback(std::move(handle));
  {
    auto recording = active_recording.lock();
    if (!recording) return fail("active_recording lock poisoned");
    if ((*recording)->has_value()) return fail(kPreviewDuringRecording);
  }
  auto slot = preview_session.lock();
  if (!slot) return fail("preview_session lock poisoned");
  // The old preview goes first, also for the same source, so two never capture at once.
  if (auto old = std::exchange(**slot, std::nullopt)) std::move(*old).stop();
  auto started = video::IdlePreviewSession::start(std::move(source_id), std::move(on_frame), seams.preview);
  if (!started) return fail(std::move(started).error());
  (*slot)->emplace(std::move(*started));
  return {};
}

void AppState::stop_preview() {
  auto slot = preview_session.lock();
  if (!slot) throw Panic("preview_session lock poisoned");
  // Joined while the slot is held, so a start waiting for it finds the threads gone.
  if (auto old = std::exchange(**slot, std::nullopt)) std::move(*old).stop();
}

void AppState::set_recording_preview_enabled(bool enabled) {
  auto recording = active_recording.lock();
  if (!recording) throw Panic("active_recording lock poisoned");
  auto& active = **recording;
  if (active && active->video) active->video->set_preview_enabled(enabled);
}

}  // namespace brindle::app
