// The exit sequence: nothing new starts, the preview and the meter stop, and a running recording
// is finished so that its row and files are complete.
#include <fmt/format.h>

#include <utility>

#include "brindle/app/app_state.hpp"
#include "brindle/app/recording_lifecycle.hpp"
#include "brindle/log.hpp"

namespace brindle::app {

namespace {

// A poisoned slot must not cost the recording its last pages: its value is only ever stored or
// taken whole, so it is used as it is.
template <class T>
auto lock_for_exit(PoisonMutex<T>& mutex) {
  if (mutex.is_poisoned()) log_brindle(fmt::format("exit: {} lock poisoned, going on", mutex.name()));
  return mutex.lock_ignoring_poison();
}

}  // namespace

void AppState::stop_recording_on_exit() {
  // Before the lock: a guarded body waiting for it sees the flag once it gets it.
  exiting.store(true);
  auto lifecycle = recording_lifecycle.lock_ignoring_poison();

  waveform_generation->fetch_add(1);
  {
    auto control = lock_for_exit(*waveform_control);
    control->active.reset();
  }
  {
    auto meter = lock_for_exit(mic_level_session);
    if (auto session = std::exchange(*meter, std::nullopt)) {
      session->stop->store(true);
      (void)session->thread.join("mic-level thread panicked");
    }
  }
  {
    auto preview = lock_for_exit(preview_session);
    if (auto running = std::exchange(*preview, std::nullopt)) std::move(*running).stop();
  }
  std::optional<ActiveRecording> taken;
  {
    auto slot = lock_for_exit(active_recording);
    taken = std::exchange(*slot, std::nullopt);
  }
  if (taken) {
    if (auto finished = finish_recording(*this, std::move(*taken), false); !finished) {
      log_brindle(fmt::format("failed to stop active recording on exit: {}", finished.error().format_chain()));
    }
    // Nothing runs any more; a restart in this process must not see the old id.
    current_recording_id.store(0);
  }
}

}  // namespace brindle::app
