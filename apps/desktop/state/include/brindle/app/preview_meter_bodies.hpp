#pragma once
// The blocking bodies of the commands start_preview, stop_preview, start_mic_level and
// stop_mic_level: each runs its operation under the recording-lifecycle guard. The starts refuse
// once the application is exiting; the stops still run then. Success replies null.
#include <string>

#include "brindle/app/app_state.hpp"
#include "brindle/error.hpp"

namespace brindle::app {

Status start_preview_body(AppState& state, std::string source_id);
Status stop_preview_body(AppState& state);
Status start_mic_level_body(AppState& state);
Status stop_mic_level_body(AppState& state);

}  // namespace brindle::app
