/*
 * Mixes interleaved audio down to mono and changes its sample rate by linear interpolation. The
 * downmix keeps no state, but the resampler carries its position and last input sample from chunk
 * to chunk, so chunks of one stream must be fed in order.
 */
#include "brindle/audio/resample.hpp"

#include <algorithm>
#include <cmath>

namespace brindle::audio {

std::vector<float> downmix_to_mono(std::span<const float> samples, std::uint16_t channels) {
  const std::size_t c = channels == 0 ? 1 : channels;
  // An incomplete last frame is dropped: 5 samples in 2 channels give 2 frames.
  const std::size_t frames = samples.size() / c;
  std::vector<float> out(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    // Negative zero is the neutral start for a sum; starting from +0.0 would turn a frame of -0.0
    // samples into +0.0.
    float sum = -0.0f;
    for (std::size_t k = 0; k < c; ++k) sum += samples[f * c + k];
    out[f] = sum / static_cast<float>(c);
  }
  return out;
}

Result<LinearResampler> LinearResampler::create(std::uint32_t in_rate, std::uint32_t out_rate) {
  if (in_rate == 0 || out_rate == 0) return fail("sample rates must be non-zero");
  return LinearResampler(in_rate, out_rate);
}

std::vector<float> LinearResampler::process(std::span<const float> x) {
  if (in_rate_ == out_rate_) return {x.begin(), x.end()};
  const std::size_t n = x.size();
  const double step = static_cast<double>(in_rate_) / static_cast<double>(out_rate_);
  const double consumed = static_cast<double>(consumed_);
  // The bound is a float expression so that an empty first chunk (n + consumed - 1 = -1) ends at once.
  const double last_pos = static_cast<double>(n) + consumed - 1.0;
  std::vector<float> out;
  out.reserve(static_cast<std::size_t>(static_cast<double>(n) / step) + 2);
  while (pos_ <= last_pos) {
    const double rel = pos_ - consumed;
    const double base = std::floor(rel);
    float s0;
    if (base >= 0.0) {
      s0 = x[static_cast<std::size_t>(base)];
    } else {
      // The position lies between the previous chunk and this one, so base is -1. From 24 to 48
      // kHz the step is 0.5: after a first chunk of 2 samples pos_ is 1.5, rel is -0.5, and the
      // output is the midpoint of the old last and the new first sample.
      s0 = has_last_ ? last_sample_ : x[0];
    }
    const double next = std::clamp(base + 1.0, 0.0, static_cast<double>(n - 1));
    const float s1 = x[static_cast<std::size_t>(next)];
    const auto frac = static_cast<float>(rel - base);
    out.push_back((s1 - s0) * frac + s0);
    pos_ += step;
  }
  has_last_ = n > 0;
  if (n > 0) last_sample_ = x[n - 1];
  consumed_ += n;
  return out;
}

}  // namespace brindle::audio
