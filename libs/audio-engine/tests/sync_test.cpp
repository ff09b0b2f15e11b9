#include <brindle/audio/decode.hpp>
#include <brindle/audio/sync.hpp>
#include <brindle_test/temp_dir.hpp>
#include <gtest/gtest.h>

#include <cmath>

#include "encoder_pages.hpp"

using namespace brindle::audio;

namespace {

constexpr std::uint64_t kT0 = 5'000'000'000;
constexpr std::uint64_t kMs = 1'000'000;

// Keeps everything appended and the buffer size at every encode step; frames are "encoded" by
// moving them out, as the track writer does.
class RecordingSink final : public SampleSink {
 public:
  std::vector<float>& pending() override { return pending_; }
  brindle::Status encode_pending(bool) override {
    if (fail_) return brindle::fail("disk full");
    sizes_at_encode.push_back(pending_.size());
    samples.insert(samples.end(), pending_.begin(), pending_.end());
    pending_.clear();
    return {};
  }
  void fail_next() { fail_ = true; }

  std::vector<float> samples;
  std::vector<std::size_t> sizes_at_encode;

 private:
  std::vector<float> pending_;
  bool fail_ = false;
};

std::vector<float> ones(std::size_t n, float v = 1.0f) { return std::vector<float>(n, v); }

}  // namespace

TEST(CorrectDrift, DeadBandAndRounding) {
  struct Case {
    std::uint64_t written;
    std::int64_t offset_ns;  // timestamp - t0
    std::size_t out_len;
    std::uint64_t insert;
    std::uint64_t drop;
  };
  const Case cases[] = {
      {0, 150 * kMs, 480, 7'200, 0},
      {0, 20 * kMs, 480, 0, 0},                 // the bound itself is left alone
      {0, 21 * kMs, 480, 1'008, 0},
      {0, 20'000'010, 480, 960, 0},             // 960.00048 samples, rounded
      {0, 20'010'416, 480, 960, 0},             // 960.49997 samples
      {0, 20'010'417, 480, 961, 0},             // 960.50002: up
      {48'000, 4'000 * kMs, 480, 144'000, 0},   // three seconds lost to a device restart
      {48'000, 1'000 * kMs - 30 * kMs, 4'800, 0, 1'440},
      {48'000, 1'000 * kMs - 30 * kMs, 480, 0, 480},  // the whole chunk, no more
      {48'000, 1'000 * kMs - 20 * kMs, 4'800, 0, 0},
      {48'000, 1'000 * kMs - 21 * kMs, 4'800, 0, 1'008},
      {1, 0, 480, 0, 0},                        // position 20833 ns: inside the band
      {7, 0, 480, 0, 0},
  };
  for (const auto& c : cases) {
    SyncState sync{kT0, c.written, 48000};
    const auto fix = correct_drift(sync, kT0 + c.offset_ns, c.out_len);
    EXPECT_EQ(fix.insert, c.insert) << c.written << " " << c.offset_ns;
    EXPECT_EQ(fix.drop, c.drop) << c.written << " " << c.offset_ns;
  }
}

TEST(PushChunk, SilenceGoesInPiecesOfOneSecondBeforeTheChunk) {
  RecordingSink sink;
  SyncState sync{kT0};
  std::optional<LinearResampler> slot;
  ASSERT_TRUE(push_chunk(sink, sync, slot, kT0, ones(48'000), 1, 48000));
  // Three seconds away, then back at 4 s.
  ASSERT_TRUE(push_chunk(sink, sync, slot, kT0 + 4'000 * kMs, ones(480, 0.5f), 1, 48000));
  EXPECT_EQ(sink.sizes_at_encode, (std::vector<std::size_t>{48'000, 48'000, 48'000, 48'000, 480}));
  EXPECT_EQ(sync.written_samples, 4u * 48'000 + 480);
  ASSERT_EQ(sink.samples.size(), 4u * 48'000 + 480);
  EXPECT_EQ(sink.samples[47'999], 1.0f);
  EXPECT_EQ(sink.samples[48'000], 0.0f);
  EXPECT_EQ(sink.samples[4 * 48'000 - 1], 0.0f);
  EXPECT_EQ(sink.samples[4 * 48'000], 0.5f);
}

TEST(PushChunk, EarlyChunkLosesItsFirstSamples) {
  RecordingSink sink;
  SyncState sync{kT0, 48'000};
  std::optional<LinearResampler> slot;
  std::vector<float> chunk(4'800);
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<float>(i);
  ASSERT_TRUE(push_chunk(sink, sync, slot, kT0 + 970 * kMs, chunk, 1, 48000));
  ASSERT_EQ(sink.samples.size(), 4'800u - 1'440);
  EXPECT_EQ(sink.samples.front(), 1'440.0f);
  EXPECT_EQ(sync.written_samples, 48'000u + 4'800 - 1'440);
}

TEST(PushChunk, RateAndChannelChangesMidTrack) {
  RecordingSink sink;
  SyncState sync{kT0};
  std::optional<LinearResampler> slot;
  // 10 ms of 44.1 kHz stereo: downmixed, then resampled to 48 kHz.
  std::vector<float> stereo;
  for (int i = 0; i < 441; ++i) stereo.insert(stereo.end(), {0.25f, 0.75f});
  ASSERT_TRUE(push_chunk(sink, sync, slot, kT0, stereo, 2, 44100));
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->in_rate(), 44100u);
  EXPECT_EQ(sink.samples.size(), 479u);  // positions 0 .. 440 in steps of 0.91875
  for (float v : sink.samples) EXPECT_FLOAT_EQ(v, 0.5f);
  // Now a 48 kHz mono device: a fresh resampler that copies the chunk unchanged.
  std::vector<float> mono(480);
  for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = 0.001f * static_cast<float>(i);
  ASSERT_TRUE(push_chunk(sink, sync, slot, kT0 + 10 * kMs, mono, 1, 48000));
  EXPECT_EQ(slot->in_rate(), 48000u);
  EXPECT_EQ(std::vector<float>(sink.samples.begin() + 479, sink.samples.end()), mono);
  // Zero channels is mono.
  ASSERT_TRUE(push_chunk(sink, sync, slot, kT0 + 20 * kMs, ones(10), 0, 48000));
  EXPECT_EQ(sync.written_samples, 969u);
}

TEST(PushChunk, Errors) {
  RecordingSink sink;
  SyncState sync{kT0};
  std::optional<LinearResampler> slot;
  auto r = push_chunk(sink, sync, slot, kT0, ones(480), 1, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().format_chain(), "sample rates must be non-zero");

  // The sink's failure comes back as it is, after the position has moved on.
  sink.fail_next();
  r = push_chunk(sink, sync, slot, kT0 + 100 * kMs, ones(480), 1, 48000);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().format_chain(), "disk full");
  EXPECT_EQ(sync.written_samples, 4'800u + 480);
}

// A day of trouble on one track: drift both ways, jitter, gaps, early and late packets, a new
// device at another rate and channel count. After every chunk the track's end stays within the
// dead band of the chunk's end on the clock, unless the whole chunk had to be dropped.
TEST(PushChunk, TrackStaysWithinTheDeadBandOfTheClock) {
  struct Chunk {
    std::int64_t at_ms;  // first frame, from t0
    std::size_t frames;
    std::uint16_t channels;
    std::uint32_t rate;
  };
  std::vector<Chunk> chunks;
  // A device running 0.5 % fast: its 10 ms packets come every 9.95 ms of clock.
  double clock = 0;
  for (int i = 0; i < 300; ++i, clock += 9.95) chunks.push_back({static_cast<std::int64_t>(clock), 480, 2, 48000});
  // One running 0.5 % slow, with a few milliseconds of jitter.
  for (int i = 0; i < 300; ++i, clock += 10.05) chunks.push_back({static_cast<std::int64_t>(clock) + (i % 7) - 3, 480, 2, 48000});
  // A device lost for 3 s, then a 44.1 kHz mono microphone.
  clock += 3'000;
  for (int i = 0; i < 200; ++i, clock += 10) chunks.push_back({static_cast<std::int64_t>(clock), 441, 1, 44100});
  // Packets stamped late, then a burst stamped 50 ms early.
  chunks.push_back({static_cast<std::int64_t>(clock) + 35, 441, 1, 44100});
  clock += 45;
  for (int i = 0; i < 20; ++i, clock += 10) chunks.push_back({static_cast<std::int64_t>(clock) - 50, 441, 1, 44100});
  // A clock jump back by a whole second: chunks dropped whole until the track is caught up.
  clock -= 1'000;
  for (int i = 0; i < 150; ++i, clock += 10) chunks.push_back({static_cast<std::int64_t>(clock), 960, 2, 96000});

  RecordingSink sink;
  SyncState sync{kT0};
  std::optional<LinearResampler> slot;
  int capped = 0;
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    const auto& c = chunks[k];
    const std::uint64_t ts = kT0 + static_cast<std::uint64_t>(c.at_ms) * kMs;
    const std::vector<float> samples(c.frames * c.channels, 0.1f);
    const std::uint64_t before = sync.written_samples;
    ASSERT_TRUE(push_chunk(sink, sync, slot, ts, samples, c.channels, c.rate));
    ASSERT_EQ(sink.samples.size(), sync.written_samples) << "every sample counted once";
    // Where the chunk ends on the clock, and where the track ends now, in nanoseconds.
    const double chunk_end = static_cast<double>(ts - kT0) + 1e9 * static_cast<double>(c.frames) / c.rate;
    const double track_end = 1e9 * static_cast<double>(sync.written_samples) / 48000.0;
    const double off = track_end - chunk_end;
    if (sync.written_samples == before) {
      ++capped;  // dropped whole: the track is still ahead of the clock
      EXPECT_GT(off, 0) << "chunk " << k;
      continue;
    }
    // The band, a rounded sample and the resampler's part of a sample either way.
    EXPECT_LE(std::abs(off), 20e6 + 2 * 1e9 / 44100.0) << "chunk " << k;
  }
  EXPECT_GT(capped, 50) << "the jump back was caught up by dropping";
}

// Through the real writer and reader: a first chunk 150 ms after t0 lands 150 ms into the file.
TEST(PushChunk, LateFirstChunkLandsAtItsClockPositionInTheFile) {
  brindle_test::TempDir dir;
  auto enc = TrackEncoder::create(dir / "t.ogg");
  ASSERT_TRUE(enc);
  SyncState sync{kT0};
  std::optional<LinearResampler> slot;
  std::vector<float> chunk(4'800, 0.0f);
  chunk[1'000] = 0.9f;  // an impulse 1,000 samples into the chunk
  ASSERT_TRUE(push_chunk(*enc, sync, slot, kT0 + 150 * kMs, chunk, 1, 48000));
  auto real = std::move(*enc).finish();
  ASSERT_TRUE(real);
  EXPECT_EQ(*real, 7'200u + 4'800);

  auto reader = OpusFileReader::open(dir / "t.ogg");
  ASSERT_TRUE(reader);
  auto block = reader->read(100'000);
  ASSERT_TRUE(block && *block);
  const auto& s = **block;
  EXPECT_EQ(s.size(), 12'480u - 312);  // 13 frames
  const auto peak = std::max_element(s.begin(), s.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); });
  EXPECT_NEAR(static_cast<double>(peak - s.begin()), 8'200.0, 5.0);
}
