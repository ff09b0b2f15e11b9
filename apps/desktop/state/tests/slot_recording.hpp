#pragma once
// A real audio recording (on the state's simulated sound system) placed into the state's
// active_recording slot by the test, as a recording start would leave it.
#include <optional>

#include "brindle/app/app_state.hpp"
#include "brindle/video/recorder.hpp"

namespace state_test {

// Fails the test (and returns false) when the recorder cannot start.
bool place_recording(brindle::app::AppState& state, std::optional<brindle::video::VideoRecorder> video = std::nullopt);
// Takes the recording out and stops it.
void finish_placed_recording(brindle::app::AppState& state);

}  // namespace state_test
