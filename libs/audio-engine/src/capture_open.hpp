#pragma once
// Which endpoint a track opens: the loopback for System; for Mic the chosen device when it
// exists, else the default microphone.
#include <memory>
#include <optional>
#include <string>

#include "brindle/audio/audio_backend.hpp"

namespace brindle::audio {

Result<std::string> open_capture_device(DeviceSession& session, const std::optional<std::string>& device_id);

Result<std::unique_ptr<CaptureStream>> open_track_stream(DeviceSession& session, TrackKind kind,
                                                         const std::optional<std::string>& device_id);

}  // namespace brindle::audio
