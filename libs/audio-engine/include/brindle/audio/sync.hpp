#pragma once
// Keeping a track in step with the recording clock: every chunk of device audio becomes 48 kHz
// mono; a chunk stamped more than 20 ms after the track's position gets silence in front, one
// stamped more than 20 ms before it loses its first samples.
#include <brindle/audio/encoder.hpp>
#include <brindle/audio/resample.hpp>
#include <brindle/error.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace brindle::audio {

// Drift up to this much either way (bounds included) is left alone.
inline constexpr std::int64_t kDriftDeadBandNs = 20'000'000;
// Silence is appended and encoded in pieces of at most one second.
inline constexpr std::uint64_t kSilencePieceSamples = 48'000;

// One track's position on the recording clock: t0_ns + written_samples * 1e9 / rate is the time
// at which the next sample belongs.
struct SyncState {
  std::uint64_t t0_ns = 0;
  // Samples given to the track so far, silence included, dropped samples excluded.
  std::uint64_t written_samples = 0;
  std::uint32_t rate = kSampleRate;
};

// What one chunk needs to meet the clock: silence to insert before it, or samples to drop from its
// start (at most its whole length).
struct DriftCorrection {
  std::uint64_t insert = 0;
  std::uint64_t drop = 0;
};

DriftCorrection correct_drift(const SyncState& sync, std::uint64_t timestamp_ns, std::size_t out_len);

// Turns one chunk (interleaved samples, its first frame stamped timestamp_ns on the recording
// clock) into the track's samples and encodes them. The resampler slot is replaced whenever the
// chunk's rate differs from the one it was made for. Errors: "sample rates must be non-zero" for a
// rate of 0, else the sink's own; written_samples has already moved on when the sink fails.
Status push_chunk(SampleSink& encoder, SyncState& sync, std::optional<LinearResampler>& resampler,
                  std::uint64_t timestamp_ns, std::span<const float> samples, std::uint16_t channels,
                  std::uint32_t sample_rate);

}  // namespace brindle::audio
