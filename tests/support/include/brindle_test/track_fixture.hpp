#pragma once
// Track files for the speech back-end tests, written by the real track writer. Header only; the
// including suite links brindle::audio.
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "brindle/audio/encoder.hpp"
#include "brindle_test/temp_dir.hpp"

namespace brindle::ai::test {

// `samples` of a tone with some noise (so that every packet carries real bits), as the bytes of
// a track file.
inline std::vector<std::uint8_t> make_track(std::size_t samples) {
  brindle_test::TempDir dir;
  auto path = dir / "t_mic.ogg";
  auto enc = audio::TrackEncoder::create(path);
  EXPECT_TRUE(enc) << enc.error().format_chain();
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> noise(-0.1f, 0.1f);
  for (std::size_t done = 0; done < samples;) {
    std::size_t n = std::min<std::size_t>(48000, samples - done);
    auto& pending = enc->pending();
    for (std::size_t i = 0; i < n; ++i) {
      pending.push_back(0.4f * std::sin(static_cast<float>(done + i) * 0.0575f) + noise(rng));
    }
    EXPECT_TRUE(enc->encode_pending(false));
    done += n;
  }
  EXPECT_TRUE(std::move(*enc).finish());
  std::string bytes = brindle_test::read_file(path);
  return {bytes.begin(), bytes.end()};
}

}  // namespace brindle::ai::test
