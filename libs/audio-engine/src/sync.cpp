/*
 * Keeps a track's output in step with the recording clock. push_chunk mixes a chunk to mono,
 * resamples it and asks correct_drift how far the chunk's stamp is from the time the written
 * samples stand for. A gap is filled with silence, and an overlap is cut from the front of the
 * chunk. The sync state and resampler carry over between calls, so a track's chunks must come in
 * order.
 */
#include "brindle/audio/sync.hpp"

#include <algorithm>

namespace brindle::audio {

namespace {
constexpr unsigned __int128 kNsPerSecond = 1'000'000'000;
constexpr unsigned __int128 kHalfSecondNs = 500'000'000;
}  // namespace

DriftCorrection correct_drift(const SyncState& sync, std::uint64_t timestamp_ns, std::size_t out_len) {
  if (sync.rate == 0) return {};
  // The product needs 128 bits: in 64 it would overflow after about 18.4 billion samples, a little
  // over four days at 48 kHz.
  const auto expected_ns =
      static_cast<std::uint64_t>(static_cast<unsigned __int128>(sync.written_samples) * kNsPerSecond / sync.rate);
  // The unsigned difference wraps when the stamp is early, and the cast turns it into a negative
  // drift.
  const auto drift_ns = static_cast<std::int64_t>(timestamp_ns - (sync.t0_ns + expected_ns));
  DriftCorrection fix;
  if (drift_ns > kDriftDeadBandNs) {
    // Adding half a second's worth before dividing rounds to the nearest sample. At 48 kHz a gap
    // of 500 ms gives 24,000 samples, if it exceeds the dead band.
    fix.insert = static_cast<std::uint64_t>(
        (static_cast<unsigned __int128>(drift_ns) * sync.rate + kHalfSecondNs) / kNsPerSecond);
  } else if (drift_ns < -kDriftDeadBandNs) {
    const auto ahead = static_cast<unsigned __int128>(-static_cast<__int128>(drift_ns));
    const auto samples = static_cast<std::uint64_t>((ahead * sync.rate + kHalfSecondNs) / kNsPerSecond);
    // No more than this chunk can be dropped; what remains of the overlap shows up as drift at the
    // next chunk.
    fix.drop = std::min<std::uint64_t>(out_len, samples);
  }
  return fix;
}

Status push_chunk(SampleSink& encoder, SyncState& sync, std::optional<LinearResampler>& resampler,
                  std::uint64_t timestamp_ns, std::span<const float> samples, std::uint16_t channels,
                  std::uint32_t sample_rate) {
  const std::uint16_t c = channels == 0 ? 1 : channels;
  std::vector<float> mono_buffer;
  std::span<const float> mono = samples;
  if (c > 1) {
    mono_buffer = downmix_to_mono(samples, c);
    mono = mono_buffer;
  }

  // A device with a new rate gets a fresh resampler, while sync goes on counting in output
  // samples.
  if (!resampler || resampler->in_rate() != sample_rate) {
    resampler.reset();
    resampler.emplace(BRINDLE_TRY(LinearResampler::create(sample_rate, kSampleRate)));
  }
  // The usual 48 kHz device needs no interpolation and no copy.
  std::vector<float> resampled;
  std::span<const float> out = mono;
  if (resampler->in_rate() != resampler->out_rate()) {
    resampled = resampler->process(mono);
    out = resampled;
  }

  // Has to come before this chunk is counted, because its stamp is compared with the samples
  // written earlier.
  const DriftCorrection fix = correct_drift(sync, timestamp_ns, out.size());
  sync.written_samples += out.size() + fix.insert - fix.drop;

  std::vector<float>& pending = encoder.pending();
  // Encoding after each piece keeps a long gap from piling up in the pending buffer.
  for (std::uint64_t left = fix.insert; left > 0;) {
    const std::uint64_t piece = std::min(left, kSilencePieceSamples);
    pending.insert(pending.end(), piece, 0.0f);
    left -= piece;
    BRINDLE_TRYV(encoder.encode_pending(false));
  }
  const auto kept = out.subspan(fix.drop);
  encoder.pending().insert(encoder.pending().end(), kept.begin(), kept.end());
  return encoder.encode_pending(false);
}

}  // namespace brindle::audio
