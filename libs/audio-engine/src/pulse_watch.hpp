#pragma once
// Default-device notifications from the PulseAudio server's subscription.
#include <memory>

#include "brindle/audio/audio_backend.hpp"

namespace brindle::audio {

// Starts a notification thread of its own. Without a reachable server it keeps trying, and it
// reconnects after the server restarts; only a main loop that cannot be made fails.
Result<std::unique_ptr<DeviceSubscription>> start_pulse_watch(DefaultDeviceCallback callback);

}  // namespace brindle::audio
