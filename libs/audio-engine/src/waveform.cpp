/*
 * Reduces Ogg Opus tracks to a row of peak bars on one shared timeline. compute_waveform_bars
 * scans the files for their lengths, takes the longest as the timeline, then decodes track by
 * track and feeds the blocks to a BarCursor. The cursors write to the same bars, so a bar ends as
 * the loudest peak among the tracks.
 */
#include "brindle/audio/waveform.hpp"

#include <brindle/audio/decode.hpp>
#include <brindle/encoding.hpp>

#include <algorithm>
#include <cmath>

namespace brindle::audio {

namespace {

constexpr std::size_t kBlockSamples = 48'000;
constexpr const char* kCancelled = "waveform request cancelled";

// Samples of one track from the granule positions alone: its largest page granule minus its
// pre-skip, without decoding.
Result<std::uint64_t> track_length(const std::filesystem::path& path, const CancelCheck& cancelled) {
  auto opened = OggPacketReader::open(path);
  if (!opened) return fail(with_open_context(std::move(opened).error(), path));
  OggPacketReader packets = std::move(*opened);
  std::uint32_t pre_skip = 0;
  std::int64_t largest = 0;
  bool first = true;
  for (;;) {
    auto packet = BRINDLE_TRY_CTX(packets.next(), "scan waveform timeline in " + path_to_text_lossy(path));
    if (!packet) break;
    if (cancelled()) return fail(kCancelled);
    if (first) {
      // The pre-skip stands in the Opus header, which is the first packet, so later packets must
      // not be read for it.
      pre_skip = read_pre_skip(packet->data);
      first = false;
    }
    // -1 marks a page on which no packet ends; it never counts.
    largest = std::max(largest, packet->page_granule);
  }
  const auto granule = static_cast<std::uint64_t>(largest);
  // The test keeps the unsigned subtraction from wrapping when a track holds no more than its
  // pre-skip.
  return granule > pre_skip ? granule - pre_skip : 0;
}

}  // namespace

Error with_open_context(Error io_error, const std::filesystem::path& path) {
  return std::move(io_error).context("open " + path_to_text_lossy(path));
}

BarCursor::BarCursor(std::span<float> bars, std::uint64_t timeline, std::uint64_t track_length)
    : bars_(bars), timeline_(timeline), length_(track_length), end_(bar_end(0)) {}

// Rounds up, so the last bar ends exactly at the timeline. A timeline of 10 in 4 bars gives the
// ends 3, 5, 8 and 10.
std::uint64_t BarCursor::bar_end(std::size_t i) const {
  const unsigned __int128 num = static_cast<unsigned __int128>(timeline_) * (i + 1);
  const std::size_t n = bars_.size();
  return static_cast<std::uint64_t>((num + n - 1) / n);
}

// Position and bar carry over between calls, so blocks may be of any size but must be consecutive.
// Returns false once the track's length is reached.
bool BarCursor::add(std::span<const float> samples) {
  if (bars_.empty()) return false;
  const std::size_t last = bars_.size() - 1;
  std::size_t k = 0;
  while (k < samples.size()) {
    if (j_ >= length_) return false;
    // A loop, because with more bars than samples some bars are empty. A timeline of 2 in 4 bars
    // has the ends 1, 1, 2, 2: sample 1 skips to bar 2, and bars 1 and 3 stay at 0.
    while (j_ >= end_ && i_ < last) {
      ++i_;
      end_ = bar_end(i_);
    }
    // The run of samples that stays in bar i: up to its end (the last bar has none) or the track's.
    const std::uint64_t stop = i_ < last ? std::min(end_, length_) : length_;
    const std::size_t run = static_cast<std::size_t>(std::min<std::uint64_t>(samples.size() - k, stop - j_));
    // Starting from the stored value merges this run with earlier blocks and earlier tracks.
    float peak = bars_[i_];
    for (const float x : samples.subspan(k, run)) {
      // NaN and infinity count as silence, and peaks above full scale are cut to 1.
      const float v = std::isfinite(x) ? std::min(std::fabs(x), 1.0f) : 0.0f;
      peak = std::max(peak, v);
    }
    bars_[i_] = peak;
    j_ += run;
    k += run;
  }
  return j_ < length_;
}

Result<std::vector<float>> compute_waveform_bars(std::span<const std::filesystem::path> tracks,
                                                 std::size_t bars, const CancelCheck& cancelled) {
  // Zero bars must be refused before a cursor exists, since bar_end divides by the bar count.
  if (bars == 0) return fail("waveform bars must be greater than zero");
  if (tracks.empty()) return fail("at least one waveform track is required");

  std::vector<std::uint64_t> lengths;
  std::uint64_t timeline = 0;
  for (const auto& path : tracks) {
    lengths.push_back(BRINDLE_TRY(track_length(path, cancelled)));
    timeline = std::max(timeline, lengths.back());
  }

  std::vector<float> out(bars, 0.0f);
  if (timeline == 0) return out;

  for (std::size_t t = 0; t < tracks.size(); ++t) {
    OpusFileReader reader = BRINDLE_TRY(OpusFileReader::open(tracks[t]));
    BarCursor cursor(out, timeline, lengths[t]);
    const std::string decode_context = "decode waveform samples from " + path_to_text_lossy(tracks[t]);
    for (;;) {
      auto block = BRINDLE_TRY_CTX(reader.read(kBlockSamples), decode_context);
      if (!block) break;
      if (cancelled()) return fail(kCancelled);
      // Samples past the length from the scan are not drawn, so decoding can stop here.
      if (!cursor.add(*block)) break;
    }
  }
  return out;
}

}  // namespace brindle::audio
