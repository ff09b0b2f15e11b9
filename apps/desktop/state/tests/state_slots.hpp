#pragma once
// The state's slots as the tests set and read them: a real audio recording (on the state's
// simulated sound system) placed into active_recording as a recording start would leave it, and
// whether a preview or a meter is held.
#include <optional>

#include "brindle/app/app_state.hpp"
#include "brindle/video/recorder.hpp"

namespace state_test {

// Fails the test (and returns false) when the recorder cannot start.
bool place_recording(brindle::app::AppState& state, std::optional<brindle::video::VideoRecorder> video = std::nullopt);
// Takes the recording out and stops it.
void finish_placed_recording(brindle::app::AppState& state);

bool preview_in_slot(brindle::app::AppState& state);
bool meter_in_slot(brindle::app::AppState& state);

}  // namespace state_test
