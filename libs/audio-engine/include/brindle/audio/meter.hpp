#pragma once
// The microphone level meter: the peak of the first channel every 40 ms while no recording runs.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "brindle/error.hpp"

namespace brindle::audio {

class AudioBackend;

// Called on the meter's thread with a level from 0.0 to 1.0.
using MicLevelCallback = std::function<void(float)>;

// Runs until `stop` is set (looked at before every 40 ms period); the chosen microphone, else the
// default one. Returns the error of the first call that failed.
Status run_mic_level_meter(AudioBackend& backend, const std::optional<std::string>& device_id,
                           const std::atomic<bool>& stop, const MicLevelCallback& callback);

// The larger of `peak` and the absolute first-channel samples (every sample for 0 channels);
// NaN is ignored.
float first_channel_peak(std::span<const float> samples, std::uint16_t channels, float peak);

}  // namespace brindle::audio
