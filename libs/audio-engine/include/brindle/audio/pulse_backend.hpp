#pragma once
// The audio device layer on a PulseAudio server (PipeWire serves the same protocol). Capture
// endpoints are the server's sources that are not monitors; the loopback is the default sink's
// monitor. Streams are opened by explicit name and may not be moved, so a device that goes away
// fails its stream.
#include <memory>

#include "brindle/audio/audio_backend.hpp"

namespace brindle::audio {

// The backend of the process's sound server (PULSE_SERVER or the user's runtime folder).
std::shared_ptr<AudioBackend> pulse_backend();

}  // namespace brindle::audio
