#pragma once
// The microphone check's thread: the audio engine's meter loop with every level sent to the page
// as a "mic-level" event. AppState::start_mic_level and stop_mic_level are declared with the
// state.
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "brindle/app/app_handle.hpp"
#include "brindle/audio/audio_backend.hpp"

namespace brindle::app {

inline constexpr const char* kMicLevelEvent = "mic-level";
inline constexpr const char* kMicLevelThreadName = "mic-level";
inline constexpr const char* kMicLevelDuringRecording = "нельзя проверять микрофон во время записи";
inline constexpr const char* kMicLevelStartFailed = "не удалось запустить проверку микрофона: ";

// Measures until `stop` is set or the device fails (the error is dropped), then emits a last
// level 0 so the bar drops. Without a handle nothing is emitted; failed emits are ignored. It
// touches nothing of the state, so a stopper may join it holding any lock.
void mic_level_thread(std::shared_ptr<audio::AudioBackend> backend, std::optional<std::string> mic_id,
                      std::shared_ptr<AppHandle> handle, std::shared_ptr<std::atomic<bool>> stop);

}  // namespace brindle::app
