#include <brindle/audio/resample.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace brindle::audio;

namespace {

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::vector<float> ramp(std::size_t n, float scale = 0.001f) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = std::sin(static_cast<float>(i) * 0.37f) + scale * static_cast<float>(i);
  return x;
}

}  // namespace

TEST(DownmixToMono, AveragesWholeFrames) {
  struct Case {
    std::vector<float> in;
    std::uint16_t channels;
    std::vector<float> out;
  };
  const Case cases[] = {
      {{0.5f, -0.5f}, 2, {0.0f}},
      {{1.0f, 0.0f}, 2, {0.5f}},
      {{1.0f, 0.0f, 0.25f}, 2, {0.5f}},                // trailing half frame dropped
      {{0.3f, 0.6f, 0.9f, 0.0f, 0.0f, 0.3f}, 3, {0.6f, 0.1f}},
      {{0.25f, -0.75f}, 0, {0.25f, -0.75f}},            // no channel count means mono
      {{0.25f}, 1, {0.25f}},
  };
  for (const auto& c : cases) {
    const auto out = downmix_to_mono(c.in, c.channels);
    ASSERT_EQ(out.size(), c.out.size());
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_FLOAT_EQ(out[i], c.out[i]);
  }
  // The sum starts at -0.0, so silence of negative zeros stays negative zero.
  EXPECT_TRUE(std::signbit(downmix_to_mono(std::vector<float>{-0.0f, -0.0f}, 2)[0]));
  EXPECT_FALSE(std::signbit(downmix_to_mono(std::vector<float>{0.5f, -0.5f}, 2)[0]));
}

TEST(LinearResampler, RefusesRateZero) {
  for (auto [in, out] : {std::pair{0u, 48000u}, {44100u, 0u}}) {
    auto r = LinearResampler::create(in, out);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().format_chain(), "sample rates must be non-zero");
  }
}

TEST(LinearResampler, EqualRatesCopy) {
  auto r = LinearResampler::create(48000, 48000);
  ASSERT_TRUE(r);
  const auto x = ramp(100);
  EXPECT_EQ(r->process(x), x);
  EXPECT_EQ(r->process(x), x);
}

TEST(LinearResampler, InterpolatesAtTheStepFromTheFirstSample) {
  auto r = LinearResampler::create(44100, 48000);
  ASSERT_TRUE(r);
  const auto x = ramp(441);
  const auto y = r->process(x);
  // Positions 0, 0.91875, 1.8375, ... up to 440: 479 outputs.
  ASSERT_EQ(y.size(), 479u);
  EXPECT_TRUE(same_bits(y[0], x[0]));
  const double step = 0.91875;
  for (std::size_t k : {1u, 2u, 100u, 478u}) {
    const double pos = step * static_cast<double>(k);
    const auto base = static_cast<std::size_t>(std::floor(pos));
    const auto frac = static_cast<float>(pos - std::floor(pos));
    const float expect = (x[std::min<std::size_t>(base + 1, 440)] - x[base]) * frac + x[base];
    EXPECT_TRUE(same_bits(y[k], expect)) << k;
  }
}

// Chunk boundaries change nothing: cut anywhere, the streamed output is the one-piece output bit
// for bit, since the step across a boundary uses the previous chunk's last sample.
TEST(LinearResampler, StreamingMatchesOnePieceAtAnyCut) {
  for (std::uint32_t rate : {44100u, 16000u, 96000u, 8000u}) {
    const auto x = ramp(10'000);
    auto whole = LinearResampler::create(rate, 48000);
    const auto expect = whole->process(x);
    auto streamed = LinearResampler::create(rate, 48000);
    std::vector<float> got;
    std::size_t at = 0;
    for (std::size_t n : {1u, 7u, 441u, 1u, 2000u, 3u, 999u}) {
      auto part = streamed->process(std::span(x).subspan(at, n));
      got.insert(got.end(), part.begin(), part.end());
      at += n;
    }
    auto rest = streamed->process(std::span(x).subspan(at));
    got.insert(got.end(), rest.begin(), rest.end());
    ASSERT_EQ(got.size(), expect.size()) << rate;
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_TRUE(same_bits(got[i], expect[i])) << rate << " at " << i;
    // About n / step samples: positions 0, step, ... up to n - 1 (the summed step may just miss the last).
    const double step = rate / 48000.0;
    EXPECT_NEAR(static_cast<double>(got.size()), std::floor(9'999.0 / step) + 1, 1.0) << rate;
  }
}

TEST(LinearResampler, EmptyChunkForgetsTheLastSample) {
  // 96 kHz to 48 kHz: positions 0, 2, 4 ... After [a b c] the next position is 4, one past the
  // following chunk's start, so no boundary sample is needed; 16 kHz steps by 1/3 and needs it.
  auto r = LinearResampler::create(16000, 48000);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->process(std::vector<float>{0.0f, 3.0f}).size(), 4u);  // 0, 1/3, 2/3, 1
  EXPECT_TRUE(r->process({}).empty());
  // Positions 4/3 and 5/3 lie between the old last sample (3.0) and this chunk's first: with the
  // last sample forgotten they take this chunk's first sample as their start.
  const auto y = r->process(std::vector<float>{9.0f, 9.0f});
  ASSERT_GE(y.size(), 2u);
  EXPECT_FLOAT_EQ(y[0], 9.0f);
  EXPECT_FLOAT_EQ(y[1], 9.0f);

  auto kept = LinearResampler::create(16000, 48000);
  kept->process(std::vector<float>{0.0f, 3.0f});
  const auto z = kept->process(std::vector<float>{9.0f, 9.0f});
  EXPECT_FLOAT_EQ(z[0], 3.0f + (9.0f - 3.0f) * static_cast<float>(4.0 / 3.0 - 2.0 - (-1.0)));
}
