#pragma once
// Default-device changes during a recording: the track of the device that changed reopens it.
#include <memory>

#include "brindle/app/app_handle.hpp"
#include "brindle/audio/audio_backend.hpp"
#include "brindle/audio/track_kind.hpp"
#include "brindle/error.hpp"

namespace brindle::app {

// Registers for the sound system's default-device notifications of the state found through
// `handle` (stored with AppState::set_app_handle before). The notifications last as long as the
// subscription: keep it for the rest of the process and never destroy it. Fails only when the
// notification loop cannot be made, or when no state is registered with the handle.
Result<std::unique_ptr<audio::DeviceSubscription>> watch_audio_devices(std::shared_ptr<AppHandle> handle);

// The callback's body: makes the running recording's track of `kind` reopen its device; with no
// recording (or one still starting, or being finished) nothing happens. Takes only
// active_recording; a poisoned one throws Panic, which the watcher logs.
void on_audio_device_changed(AppHandle& handle, audio::TrackKind kind);

}  // namespace brindle::app
