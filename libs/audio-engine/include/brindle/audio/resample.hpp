#pragma once
// Turning device audio into mono at the track rate: channel averaging and a streaming
// linear-interpolation resampler.
#include <brindle/error.hpp>

#include <cstdint>
#include <span>
#include <vector>

namespace brindle::audio {

// One sample per whole frame of `channels` interleaved samples (an incomplete trailing frame is
// dropped): the frame's sum, taken in channel order from -0.0, divided by the channel count.
std::vector<float> downmix_to_mono(std::span<const float> samples, std::uint16_t channels);

// Streaming linear interpolation. Output positions never pass the chunk's last input sample, so
// no output waits for a later chunk; the step across a chunk boundary uses the previous chunk's
// last sample.
class LinearResampler {
 public:
  // A rate of 0 is refused with "sample rates must be non-zero".
  static Result<LinearResampler> create(std::uint32_t in_rate, std::uint32_t out_rate);

  // Equal rates copy the input and leave the state untouched.
  std::vector<float> process(std::span<const float> x);

  std::uint32_t in_rate() const { return in_rate_; }
  std::uint32_t out_rate() const { return out_rate_; }

 private:
  LinearResampler(std::uint32_t in_rate, std::uint32_t out_rate) : in_rate_(in_rate), out_rate_(out_rate) {}

  bool has_last_ = false;
  float last_sample_ = 0.0f;
  // Position of the next output sample, in input samples since this resampler's first input.
  double pos_ = 0.0;
  std::uint64_t consumed_ = 0;
  std::uint32_t in_rate_;
  std::uint32_t out_rate_;
};

}  // namespace brindle::audio
