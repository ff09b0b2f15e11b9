/*
 * Connects the audio backend's device notifications to the running recording: each change looks up
 * the state again through the handle and marks the affected track.
 */
#include "brindle/app/device_watch.hpp"

#include "brindle/app/app_state.hpp"
#include "brindle/app/panic.hpp"
#include "brindle/audio/device_watcher.hpp"

namespace brindle::app {

Result<std::unique_ptr<audio::DeviceSubscription>> watch_audio_devices(std::shared_ptr<AppHandle> handle) {
  // The state is fetched before `handle` is moved into the callback, which then keeps the handle
  // alive as long as the watcher holds it.
  std::shared_ptr<AppState> state = handle ? handle->state() : nullptr;
  if (!state) return fail("application state is not registered");
  auto watcher = std::make_shared<audio::DeviceChangeWatcher>(
      [handle = std::move(handle)](audio::TrackKind kind) { on_audio_device_changed(*handle, kind); });
  return audio::register_device_watcher(*state->audio_engine.backend(), std::move(watcher));
}

void on_audio_device_changed(AppHandle& handle, audio::TrackKind kind) {
  std::shared_ptr<AppState> state = handle.state();
  if (!state) return;
  // The lock is held through the call, so the recording cannot be taken out of the slot meanwhile.
  auto slot = state->active_recording.lock();
  if (!slot) throw Panic("active_recording lock poisoned");
  // Only sets the track's flag: the device is reopened on the track's own thread.
  if (**slot) (**slot)->recorder.invalidate_track(kind);
}

}  // namespace brindle::app
