#pragma once
// Preview pictures as "video-preview" events: the frame callback the idle preview and a
// recording's preview are given. AppState::start_preview and its siblings are declared with the
// state.
#include <memory>

#include "brindle/app/app_handle.hpp"
#include "brindle/video/callbacks.hpp"
#include "brindle/video/jpeg.hpp"

namespace brindle::app {

inline constexpr const char* kVideoPreviewEvent = "video-preview";
inline constexpr const char* kPreviewDuringRecording = "идёт запись — используется её собственное превью";

// Emits the frame as a PreviewFrame (Base64 of the JPEG bytes, width, height). A refused emit
// logs "brindle: failed to emit video-preview event: {}" and is otherwise ignored.
void emit_video_preview(AppHandle& handle, const video::JpegFrame& frame);

// The callback owns its copy of `handle` and emits every frame; with a null handle it holds
// nothing and discards the frames. It takes no lock of the state.
video::FrameCallback preview_frame_callback(std::shared_ptr<AppHandle> handle);

}  // namespace brindle::app
