/*
 * Runs the preview and microphone meter commands inside with_recording_lifecycle, the same guard
 * that starting and stopping a recording use. The two starts pass true and the two stops pass
 * false, as the recording commands do.
 */
#include "brindle/app/preview_meter_bodies.hpp"

#include <utility>

#include "brindle/app/lifecycle_guard.hpp"

namespace brindle::app {

Status start_preview_body(AppState& state, std::string source_id) {
  return with_recording_lifecycle(state, true, [&] { return state.start_preview(std::move(source_id)); });
}

Status stop_preview_body(AppState& state) {
  return with_recording_lifecycle(state, false, [&] { state.stop_preview(); });
}

Status start_mic_level_body(AppState& state) {
  return with_recording_lifecycle(state, true, [&] { return state.start_mic_level(); });
}

Status stop_mic_level_body(AppState& state) {
  return with_recording_lifecycle(state, false, [&] { state.stop_mic_level(); });
}

}  // namespace brindle::app
