#include <brindle/audio/encoder.hpp>
#include <brindle/audio/waveform.hpp>
#include <brindle_test/temp_dir.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "encoder_pages.hpp"

using namespace brindle::audio;
using brindle_test::TempDir;

namespace {

const CancelCheck kNever = [] { return false; };

// Sample j of the timeline has the value (j + 1) / (T + 1), so a bar's peak names its last sample.
std::vector<float> rising(std::uint64_t t) {
  std::vector<float> x(t);
  for (std::uint64_t j = 0; j < t; ++j) x[j] = static_cast<float>(j + 1) / static_cast<float>(t + 1);
  return x;
}

std::string error_of(const brindle::Result<std::vector<float>>& r) { return r ? "" : r.error().format_chain(); }

// A finished track of `seconds` of a tone, possibly after a silent lead-in.
void write_track(const std::filesystem::path& path, double silent_s, double loud_s, float amplitude) {
  auto enc = TrackEncoder::create(path);
  ASSERT_TRUE(enc);
  brindle_test::feed(*enc, std::vector<float>(static_cast<std::size_t>(silent_s * 48'000), 0.0f));
  brindle_test::feed(*enc, brindle_test::tone(static_cast<std::size_t>(loud_s * 48'000), 440, amplitude));
  ASSERT_TRUE(std::move(*enc).finish());
}

}  // namespace

TEST(BarCursor, BarsCoverTheirStretchOfTheTimeline) {
  struct Case {
    std::uint64_t t;
    std::size_t n;
    std::vector<std::uint64_t> last_sample;  // the sample whose value each bar ends up with; T = none
  };
  const Case cases[] = {
      {48'000, 3, {15'999, 31'999, 47'999}},
      {10, 4, {2, 4, 7, 9}},    // bar ends 3, 5, 8, 10
      {2, 4, {0, 2, 1, 2}},     // bars 0 and 2 get the samples; 1 and 3 stay empty
      {3, 1, {2}},
      {7, 7, {0, 1, 2, 3, 4, 5, 6}},
  };
  for (const auto& c : cases) {
    std::vector<float> bars(c.n, 0.0f);
    BarCursor cursor(bars, c.t, c.t);
    const auto x = rising(c.t);
    cursor.add(x);
    for (std::size_t i = 0; i < c.n; ++i) {
      const float expect = c.last_sample[i] == c.t ? 0.0f : x[c.last_sample[i]];
      EXPECT_EQ(bars[i], expect) << "T=" << c.t << " n=" << c.n << " bar " << i;
    }
  }
  // T = 2, n = 4: the empty bars really are empty.
  std::vector<float> bars(4, 0.0f);
  BarCursor(bars, 2, 2).add(std::vector<float>{0.5f, 0.75f});
  EXPECT_EQ(bars, (std::vector<float>{0.5f, 0.0f, 0.75f, 0.0f}));
}

TEST(BarCursor, ValuesAndTheTracksOwnLength) {
  std::vector<float> bars(2, 0.0f);
  BarCursor cursor(bars, 4, 3);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Blocks of any size; the track stops after its own three samples, the padding is ignored.
  EXPECT_TRUE(cursor.add(std::vector<float>{nan}));
  EXPECT_FALSE(cursor.add(std::vector<float>{-inf, -1.5f, 0.9f, 0.9f}));
  EXPECT_EQ(bars, (std::vector<float>{0.0f, 1.0f}));
  // The last bar takes anything beyond the timeline.
  std::vector<float> tail(2, 0.0f);
  BarCursor(tail, 2, 5).add(std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f});
  EXPECT_EQ(tail, (std::vector<float>{0.1f, 0.5f}));
}

TEST(WaveformBars, ArgumentAndFileErrors) {
  TempDir dir;
  brindle_test::write_file(dir / "not.ogg", "this is not an ogg file at all, it only pretends to be one");
  std::vector<std::filesystem::path> none;
  const std::vector<std::filesystem::path> missing{dir / "missing.ogg"};
  const std::vector<std::filesystem::path> bad{dir / "not.ogg"};
  EXPECT_EQ(error_of(compute_waveform_bars(none, 0, kNever)), "waveform bars must be greater than zero");
  EXPECT_EQ(error_of(compute_waveform_bars(none, 10, kNever)), "at least one waveform track is required");
  EXPECT_EQ(error_of(compute_waveform_bars(missing, 10, kNever)),
            "open " + (dir / "missing.ogg").string() + ": No such file or directory (os error 2)");
  EXPECT_EQ(error_of(compute_waveform_bars(bad, 10, kNever)),
            "scan waveform timeline in " + (dir / "not.ogg").string() + ": lost sync: capture pattern is not \"OggS\"");

  // A packet the scan passes (its page is sound) but the decoder refuses.
  const std::string file = brindle_test::stream_of({opus_head_packet(), opus_tags_packet("brindle"), {0xFF, 0x00}});
  brindle_test::write_file(dir / "undecodable.ogg", file);
  const std::vector<std::filesystem::path> undecodable{dir / "undecodable.ogg"};
  EXPECT_EQ(error_of(compute_waveform_bars(undecodable, 10, kNever)),
            "decode waveform samples from " + (dir / "undecodable.ogg").string() +
                ": decode opus packet: opus_decode_float: corrupted stream (-4)");
}

TEST(WaveformBars, TracksWithoutAudioGiveZerosWithoutDecoding) {
  TempDir dir;
  const std::string headers = brindle_test::stream_of({opus_head_packet(), opus_tags_packet("brindle")});
  brindle_test::write_file(dir / "headers.ogg", headers);
  brindle_test::write_file(dir / "empty.ogg", "");
  const std::vector<std::filesystem::path> tracks{dir / "headers.ogg", dir / "empty.ogg"};
  int asked = 0;
  auto bars = compute_waveform_bars(tracks, 5, [&] { return ++asked > 2; });
  ASSERT_TRUE(bars) << bars.error().format_chain();
  EXPECT_EQ(*bars, std::vector<float>(5, 0.0f));
  EXPECT_EQ(asked, 2) << "asked once per header packet, never for decoded audio";
}

TEST(WaveformBars, TwoTracksLaidOverEachOther) {
  TempDir dir;
  // The microphone speaks loudly for 1 s; the other side quietly for 2 s, starting after 1 s.
  write_track(dir / "mic.ogg", 0.0, 1.0, 0.8f);
  write_track(dir / "sys.ogg", 1.0, 1.0, 0.2f);
  const std::vector<std::filesystem::path> both{dir / "mic.ogg", dir / "sys.ogg"};
  const std::vector<std::filesystem::path> swapped{dir / "sys.ogg", dir / "mic.ogg"};
  auto bars = compute_waveform_bars(both, 20, kNever);
  ASSERT_TRUE(bars) << bars.error().format_chain();
  // Away from the edges, the first half is the loud track and the second the quiet one alone.
  for (std::size_t i = 1; i < 9; ++i) EXPECT_NEAR((*bars)[i], 0.8f, 0.1f) << i;
  for (std::size_t i = 11; i < 19; ++i) EXPECT_NEAR((*bars)[i], 0.2f, 0.05f) << i;
  auto other_order = compute_waveform_bars(swapped, 20, kNever);
  ASSERT_TRUE(other_order);
  EXPECT_EQ(*other_order, *bars);
  for (float v : *bars) EXPECT_LE(v, 1.0f);
}

TEST(WaveformBars, CancellationIsNoticedAfterEveryPacketAndEveryBlock) {
  TempDir dir;
  write_track(dir / "t.ogg", 0.0, 3.0, 0.5f);  // 151 audio packets behind the two headers
  const std::vector<std::filesystem::path> tracks{dir / "t.ogg"};
  // The check answers "cancelled" from call cancel_at on: at the first header, the last packet, after
  // the first and the second second of audio.
  for (int cancel_at : {1, 153, 154, 155}) {
    int asked = 0;
    auto bars = compute_waveform_bars(tracks, 10, [&] { return ++asked >= cancel_at; });
    ASSERT_FALSE(bars) << cancel_at;
    EXPECT_EQ(bars.error().format_chain(), "waveform request cancelled");
    EXPECT_EQ(asked, cancel_at);
  }
  // Not cancelled: 153 packets, then one check per second of audio (48,000 x 3 and the rest).
  int asked = 0;
  auto bars = compute_waveform_bars(tracks, 10, [&] { return ++asked < 0; });
  ASSERT_TRUE(bars);
  EXPECT_EQ(asked, 153 + 4);
}
