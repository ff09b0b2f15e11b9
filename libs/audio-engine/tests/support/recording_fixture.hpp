#pragma once
// What recorder tests share: a store and folder of their own, and the reading of track files.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "brindle/audio/decode.hpp"
#include "brindle/audio/recorder.hpp"
#include "brindle/storage/recordings.hpp"
#include "brindle/storage/storage.hpp"
#include "brindle_test/temp_dir.hpp"

namespace brindle_test {

struct RecordingFixture {
  TempDir dir{"brindle-rec"};
  std::shared_ptr<brindle::storage::Storage> storage;
  std::filesystem::path recordings = dir / "recordings";

  RecordingFixture() {
    auto opened = brindle::storage::Storage::open(dir / "brindle.db");
    if (opened) storage = *opened;
  }
  brindle::audio::AudioEngine engine(std::shared_ptr<brindle::audio::AudioBackend> backend) const {
    return brindle::audio::AudioEngine(storage, recordings, std::move(backend));
  }
  std::optional<brindle::storage::Recording> row(std::int64_t id) const {
    auto r = brindle::storage::get_recording(*storage, id);
    return r ? *r : std::nullopt;
  }
};

// Every sample of a track file (empty when it cannot be read).
inline std::vector<float> read_track(const std::filesystem::path& path) {
  std::vector<float> all;
  auto reader = brindle::audio::OpusFileReader::open(path);
  if (!reader) return all;
  for (;;) {
    auto block = reader->read(48000);
    if (!block || !*block) break;
    all.insert(all.end(), (*block)->begin(), (*block)->end());
  }
  return all;
}

// Power of one frequency in a stretch of 48 kHz samples, relative to the stretch's total power.
inline double tone_share(const std::vector<float>& s, std::size_t from, std::size_t count, double hz) {
  count = std::min(count, s.size() > from ? s.size() - from : 0);
  if (count == 0) return 0.0;
  const double w = 2 * M_PI * hz / 48000.0;
  double re = 0, im = 0, total = 0;
  for (std::size_t i = 0; i < count; ++i) {
    double v = s[from + i];
    re += v * std::cos(w * double(i));
    im += v * std::sin(w * double(i));
    total += v * v;
  }
  if (total == 0) return 0.0;
  return 2.0 * (re * re + im * im) / double(count) / total;
}

// The same share taken in pieces of `piece` samples (50 ms: a whole number of periods of the
// tones the tests use) and summed over the stretch. A track keeps time by putting silence in or
// dropping samples, which moves the tone's phase between pieces; that says nothing about what
// the track carries, and only a share taken piece by piece is blind to it.
inline double piecewise_tone_share(const std::vector<float>& s, std::size_t from, std::size_t count, double hz,
                                   std::size_t piece = 2400) {
  count = std::min(count, s.size() > from ? s.size() - from : 0);
  const double w = 2 * M_PI * hz / 48000.0;
  double tone = 0, total = 0;
  for (std::size_t at = from; at + piece <= from + count; at += piece) {
    double re = 0, im = 0;
    for (std::size_t i = 0; i < piece; ++i) {
      double v = s[at + i];
      re += v * std::cos(w * double(i));
      im += v * std::sin(w * double(i));
      total += v * v;
    }
    tone += 2.0 * (re * re + im * im) / double(piece);
  }
  return total == 0 ? 0.0 : tone / total;
}

}  // namespace brindle_test
