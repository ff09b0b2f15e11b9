#include "brindle/app/mic_level.hpp"

#include <utility>

#include "brindle/app/app_state.hpp"
#include "brindle/app/panic.hpp"
#include "brindle/app/recording_settings.hpp"
#include "brindle/app/records_json.hpp"
#include "brindle/audio/meter.hpp"

namespace brindle::app {

namespace {
void emit_level(AppHandle* handle, float level) {
  if (handle) (void)handle->emit(kMicLevelEvent, to_json(MicLevel{level}));
}
}  // namespace

void mic_level_thread(std::shared_ptr<audio::AudioBackend> backend, std::optional<std::string> mic_id,
                      std::shared_ptr<AppHandle> handle, std::shared_ptr<std::atomic<bool>> stop) {
  (void)audio::run_mic_level_meter(*backend, mic_id, *stop, [&](float level) { emit_level(handle.get(), level); });
  emit_level(handle.get(), 0.0f);
}

Status AppState::start_mic_level() {
  {
    auto recording = active_recording.lock();
    if (!recording) return fail("active_recording lock poisoned");
    if ((*recording)->has_value()) return fail(kMicLevelDuringRecording);
  }
  // A second start restarts the meter with the setting as it is now.
  BRINDLE_TRYV(stop_mic_level_checked());
  auto mic_id = BRINDLE_TRY(load_mic_device(*storage));
  auto handle = BRINDLE_TRY(copy_app_handle());
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto thread = Worker<void>::spawn(kMicLevelThreadName,
                                    [backend = audio_engine.backend(), mic_id, handle, stop] {
                                      mic_level_thread(backend, mic_id, handle, stop);
                                    });
  if (!thread) return fail(kMicLevelStartFailed + thread.error().root());
  auto slot = mic_level_session.lock();
  if (!slot) {
    // Nobody could stop a meter left outside the slot.
    stop->store(true);
    (void)thread->join("mic-level thread panicked");
    return fail("mic_level_session lock poisoned");
  }
  // The slot is empty: the stop above emptied it and the lifecycle lock keeps it so.
  (*slot)->emplace(MicLevelSession{std::move(stop), std::move(*thread)});
  return {};
}

Status AppState::stop_mic_level_checked() {
  auto slot = mic_level_session.lock();
  if (!slot) return fail("mic_level_session lock poisoned");
  auto session = std::exchange(**slot, std::nullopt);
  if (!session) return {};
  session->stop->store(true);
  // Joined holding the slot: the meter thread takes no lock of the state. Its panic is ignored.
  (void)session->thread.join("mic-level thread panicked");
  return {};
}

void AppState::stop_mic_level() {
  auto stopped = stop_mic_level_checked();
  if (!stopped) throw Panic(stopped.error().format_chain());
}

}  // namespace brindle::app
