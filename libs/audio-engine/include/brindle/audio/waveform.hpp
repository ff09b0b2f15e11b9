#pragma once
// Peak bars of one or two track files laid over each other on one timeline, for the recording's
// waveform picture.
#include <brindle/error.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

namespace brindle::audio {

// Answers whether the request was cancelled; asked after every packet of the timeline scan and
// after every second of decoded audio.
using CancelCheck = std::function<bool()>;

// n bars of 0.0 to 1.0 in timeline order: each the largest absolute sample of its stretch (NaN and
// infinities count as 0.0). Errors: "waveform bars must be greater than zero", "at least one
// waveform track is required", "waveform request cancelled", and per file "open {}",
// "scan waveform timeline in {}", "decode waveform samples from {}" over their causes.
Result<std::vector<float>> compute_waveform_bars(std::span<const std::filesystem::path> tracks,
                                                 std::size_t bars, const CancelCheck& cancelled);

// The I/O error of opening a track under "open {path}".
Error with_open_context(Error io_error, const std::filesystem::path& path);

// Lays one track's samples onto the bars: bar i covers timeline samples ceil(T*i/n) up to
// ceil(T*(i+1)/n); the last bar also takes anything beyond T; the track stops at its own length.
class BarCursor {
 public:
  BarCursor(std::span<float> bars, std::uint64_t timeline, std::uint64_t track_length);
  // Adds samples in order; false once the track's own length is reached (the rest is ignored).
  bool add(std::span<const float> samples);

 private:
  std::uint64_t bar_end(std::size_t i) const;

  std::span<float> bars_;
  std::uint64_t timeline_;
  std::uint64_t length_;
  std::uint64_t j_ = 0;
  std::size_t i_ = 0;
  std::uint64_t end_;
};

}  // namespace brindle::audio
