/*
 * Measures the peak level of a microphone and reports it through a callback until told to stop. It
 * opens its own session and stream, then in each round sleeps, drains the waiting packets and
 * reports their highest peak. An error from the backend ends the run with that error instead of a
 * last level.
 */
#include "brindle/audio/meter.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "brindle/audio/audio_backend.hpp"
#include "capture_open.hpp"

namespace brindle::audio {

float first_channel_peak(std::span<const float> samples, std::uint16_t channels, float peak) {
  // Zero channels would leave the loop stuck on the first sample, so the step is then one.
  const std::size_t step = channels == 0 ? 1 : channels;
  for (std::size_t i = 0; i < samples.size(); i += step) {
    float v = std::fabs(samples[i]);
    if (!std::isnan(v)) peak = std::max(peak, v);
  }
  return peak;
}

Status run_mic_level_meter(AudioBackend& backend, const std::optional<std::string>& device_id,
                           const std::atomic<bool>& stop, const MicLevelCallback& callback) {
  auto session = BRINDLE_TRY(backend.connect());
  auto stream = BRINDLE_TRY(open_track_stream(*session, TrackKind::Mic, device_id));
  const MixFormat format = stream->mix_format();
  if (format.format == SampleFormat::Unsupported) return fail("unsupported mix format");
  BRINDLE_TRYV(stream->start());
  while (!stop.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    float peak = 0.0f;
    for (;;) {
      auto packet = BRINDLE_TRY(stream->next_packet());
      if (!packet) break;
      if (packet->frames > 0 && !packet->data.empty() && !packet->silent) {
        // Cut to whole frames: 10 frames of 8 bytes use at most 80 bytes, even if the packet holds
        // more.
        std::size_t bytes = std::min<std::size_t>(packet->data.size(), std::size_t(packet->frames) * format.bytes_per_frame);
        auto samples = convert_to_f32(packet->data.first(bytes), format.format);
        peak = first_channel_peak(samples, format.channels, peak);
      }
      BRINDLE_TRYV(stream->release_packet());
    }
    callback(std::min(peak, 1.0f));
  }
  (void)stream->stop();  // a failing stop changes nothing for the caller
  return {};
}

}  // namespace brindle::audio
