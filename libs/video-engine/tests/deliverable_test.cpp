// The deliverable build's algorithm over a recording sink: chunking, times, padding, the video
// interleave, the PCM16 fallback and the step errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "brindle/video/deliverable.hpp"
#include "brindle/video/deliverable_sink.hpp"
#include "brindle_test/temp_dir.hpp"
#include "deliverable_fixtures.hpp"

namespace brindle::video {
namespace {

using brindle_test::decoded_length;
using brindle_test::sine;
using brindle_test::TempDir;
using brindle_test::write_header_only_track;
using brindle_test::write_track;

// One write the sink received. Audio and video share one list, so its order is the order of the
// calls, which the interleave tests depend on.
struct Event {
  bool video = false;
  std::int64_t time = 0;
  std::int64_t duration = 0;         // audio only
  std::vector<float> left{}, right{};  // audio only
  int sample = -1;                   // video only: index in the source
};

// The index travels through the build inside the payload, so write_video can tell which source
// sample arrived, whatever time it was given.
struct FakePayload final : VideoPayload {
  explicit FakePayload(int i) : index(i) {}
  int index;
};

// Source samples at the given times; an empty list with `endless` gives gaps forever.
class FakeVideoSource final : public VideoSampleSource {
 public:
  FakeVideoSource(std::vector<std::int64_t> times, bool endless) : times_(std::move(times)), endless_(endless) {}
  Result<VideoRead> read_sample() override {
    // Neither an end nor a sample, so a caller that reads until end of stream needs its own limit
    // to get out.
    if (endless_) return VideoRead{};
    if (next_ == times_.size()) return VideoRead{.end_of_stream = true, .sample = std::nullopt};
    const int index = static_cast<int>(next_++);
    return VideoRead{.end_of_stream = false,
                     .sample = VideoSample{.time = times_[index], .payload = std::make_unique<FakePayload>(index)}};
  }

 private:
  std::vector<std::int64_t> times_;
  bool endless_;
  std::size_t next_ = 0;
};

// A test sets the refuse flags, endless_video and video_times before the build, and reads input,
// events, begun and finalized after it. The expectations inside the overrides check stream numbers
// and call order while the build runs.
class RecordingSink final : public DeliverableSink {
 public:
  bool refuse_float = false;
  bool refuse_pcm16 = false;
  bool endless_video = false;
  std::vector<std::int64_t> video_times;

  std::optional<AudioInputType> input;
  std::vector<Event> events;
  bool begun = false;
  bool finalized = false;

  Result<std::uint32_t> add_audio_stream() override { return 0u; }
  Status set_audio_input(std::uint32_t stream, AudioInputType type) override {
    EXPECT_EQ(stream, 0u);
    // A refusal returns before input is stored, so input holds the last accepted type, and
    // write_audio decodes by it.
    if (type == AudioInputType::Float && refuse_float) return fail("float refused");
    if (type == AudioInputType::Pcm16 && refuse_pcm16) return fail("pcm16 refused");
    input = type;
    return {};
  }
  Result<VideoPassthrough> open_video_passthrough(const std::filesystem::path&) override {
    // video_times is copied here, so it must be filled before the build opens the video. Stream 1
    // is the number write_video expects back.
    return VideoPassthrough{.reader = std::make_unique<FakeVideoSource>(video_times, endless_video), .video_stream = 1};
  }
  Status begin_writing() override {
    begun = true;
    return {};
  }
  Status write_audio(std::uint32_t stream, std::span<const std::uint8_t> bytes, std::int64_t start,
                     std::int64_t duration) override {
    EXPECT_TRUE(begun);
    EXPECT_EQ(stream, 0u);
    Event e{.time = start, .duration = duration};
    const bool pcm16 = input == AudioInputType::Pcm16;
    const std::size_t frame_bytes = pcm16 ? 4 : 8;
    for (std::size_t i = 0; i + frame_bytes <= bytes.size(); i += frame_bytes) {
      float l, r;
      if (pcm16) {
        std::int16_t s[2];
        std::memcpy(s, bytes.data() + i, 4);
        // Undoes the PCM16 scale, so 32767 reads back as 1.0 and the level checks work for both
        // formats.
        l = s[0] / 32767.0f;
        r = s[1] / 32767.0f;
      } else {
        std::memcpy(&l, bytes.data() + i, 4);
        std::memcpy(&r, bytes.data() + i + 4, 4);
      }
      e.left.push_back(l);
      e.right.push_back(r);
    }
    events.push_back(std::move(e));
    return {};
  }
  Status write_video(std::uint32_t stream, VideoSample sample, std::int64_t time) override {
    EXPECT_EQ(stream, 1u);
    // The cast gives null for a payload of another type. EXPECT_NE does not stop the function, so
    // the next line tests the pointer again and records -1.
    auto* payload = dynamic_cast<FakePayload*>(sample.payload.get());
    EXPECT_NE(payload, nullptr);
    events.push_back(Event{.video = true, .time = time, .sample = payload ? payload->index : -1});
    return {};
  }
  Status finalize() override {
    finalized = true;
    return {};
  }

  // The pointers refer to elements of events: they hold only while the sink lives and no further
  // event is appended.
  std::vector<const Event*> audio() const {
    std::vector<const Event*> out;
    for (const auto& e : events)
      if (!e.video) out.push_back(&e);
    return out;
  }
};

// Root mean square over [from, to), with to clamped to the size. An empty range also gives 0, so a
// result of 0.0 proves exact silence only where the range has samples.
double rms(const std::vector<float>& v, std::size_t from = 0, std::size_t to = std::numeric_limits<std::size_t>::max()) {
  to = std::min(to, v.size());
  if (to <= from) return 0;
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += double(v[i]) * v[i];
  return std::sqrt(sum / double(to - from));
}

// GoogleTest builds a new fixture for each test, so sink and folder start fresh. dir must stay
// declared before the paths, which are built from it. No test writes a file at video, because
// RecordingSink ignores the path.
class DeliverableAlgorithm : public ::testing::Test {
 protected:
  TempDir dir{"deliverable-algo"};
  std::filesystem::path mic = dir / "a_mic.ogg";
  std::filesystem::path sys = dir / "a_sys.ogg";
  std::filesystem::path video = dir / "a_video.mp4";
  RecordingSink sink;
};

TEST(DeliverableBytes, Pcm16ClampsScalesAndRoundsHalvesAway) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> in{1.5f, -1.5f, 0.5f, -0.5f, 0.0f, nan, 1.0f, -1.0f};
  // 0.5 x 32767 = 16383.5 goes to 16384, and its negative to -16384. The scale is symmetric, so
  // -1.0 gives -32767, not -32768; NaN becomes 0.
  const std::vector<std::int16_t> want{32767, -32767, 16384, -16384, 0, 0, 32767, -32767};
  const auto bytes = pcm16_bytes(in);
  ASSERT_EQ(bytes.size(), in.size() * 2);
  for (std::size_t i = 0; i < want.size(); ++i) {
    // Low byte first: -32767 is stored as 0x01 0x80, which joins to 32769, and the cast to 16 bits
    // brings the sign back.
    const auto v = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    EXPECT_EQ(v, want[i]) << "sample " << in[i];
  }
  const auto f = f32_bytes(std::vector<float>{0.25f});
  EXPECT_EQ(f, (std::vector<std::uint8_t>{0x00, 0x00, 0x80, 0x3e}));
}

TEST(DeliverableBytes, InterleavePadsTheShorterSide) {
  EXPECT_EQ(interleave_stereo(std::vector<float>{1, 2}, std::vector<float>{3}),
            (std::vector<float>{1, 3, 2, 0}));
  EXPECT_EQ(interleave_stereo({}, std::vector<float>{5}), (std::vector<float>{0, 5}));
  EXPECT_TRUE(interleave_stereo({}, {}).empty());
}

// One second per chunk, times from the running frame count, the shorter track padded with silence.
TEST_F(DeliverableAlgorithm, ChunksOfOneSecondPadTheShorterTrack) {
  write_track(mic, sine(440, 1.5));
  write_track(sys, sine(1000, 3.2));
  ASSERT_TRUE(write_deliverable_to(sink, std::nullopt, mic, sys, 0));
  EXPECT_TRUE(sink.finalized);
  EXPECT_EQ(sink.input, AudioInputType::Float);

  // Taken from the decoded files, so the checks do not assume that encoding keeps exactly 1.5 s
  // and 3.2 s.
  const std::int64_t mic_len = decoded_length(mic), sys_len = decoded_length(sys);
  const auto chunks = sink.audio();
  ASSERT_EQ(chunks.size(), 4u);  // 48,000 x 3 + the rest of the system track
  std::int64_t frames = 0;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const auto n = static_cast<std::int64_t>(chunks[i]->left.size());
    EXPECT_EQ(n, i < 3 ? 48'000 : sys_len - 3 * 48'000);
    EXPECT_EQ(chunks[i]->time, frames * 10'000'000 / 48'000);
    // The end is compared, not the duration alone: a frame lasts 208.33 units of 100 ns, so each
    // end must be the truncated running total for the next chunk to start there without gap or
    // drift.
    EXPECT_EQ(chunks[i]->time + chunks[i]->duration, (frames + n) * 10'000'000 / 48'000);
    frames += n;
  }
  EXPECT_EQ(chunks[0]->time, 0);
  EXPECT_EQ(chunks[0]->duration, 10'000'000);
  EXPECT_EQ(frames, sys_len);
  // Microphone left, system right; the microphone ends inside the second chunk.
  EXPECT_GT(rms(chunks[0]->left), 0.3);
  EXPECT_GT(rms(chunks[0]->right), 0.3);
  // With 72,000 microphone frames this is 24,000: the left side has sound up to there and exact
  // zeros after.
  const auto mic_end_in_chunk = static_cast<std::size_t>(mic_len - 48'000);
  EXPECT_GT(rms(chunks[1]->left, 0, mic_end_in_chunk), 0.3);
  EXPECT_EQ(rms(chunks[1]->left, mic_end_in_chunk), 0.0);
  EXPECT_EQ(rms(chunks[2]->left), 0.0);
  EXPECT_GT(rms(chunks[3]->right), 0.3);
}

// After each audio chunk every video sample at or before its end is written, shifted by the offset.
TEST_F(DeliverableAlgorithm, VideoFollowsTheAudioWrittenSoFar) {
  write_track(mic, sine(440, 2.5));
  write_track(sys, sine(1000, 2.5));
  for (int i = 0; i < 90; ++i) sink.video_times.push_back(i * 333'333);  // 3 s of 30 fps from 0
  ASSERT_TRUE(write_deliverable_to(sink, video, mic, sys, 5'000'000));

  ASSERT_FALSE(sink.events.empty());
  EXPECT_FALSE(sink.events[0].video);  // the first audio chunk [0, 1 s) comes before the first frame at 0.5 s
  std::int64_t audio_end = 0;
  int next_sample = 0;
  for (const auto& e : sink.events) {
    if (!e.video) {
      // No video sample due before this chunk was left behind.
      if (next_sample < 90) {
        // Strict, because a sample due exactly at the end belongs before this chunk. Chunk 0 ends
        // at 10,000,000: sample 15 at 9,999,995 must be written before chunk 1, while sample 16 at
        // 10,333,328 waits.
        EXPECT_GT(5'000'000 + sink.video_times[next_sample], audio_end);
      }
      audio_end = e.time + e.duration;
      continue;
    }
    EXPECT_EQ(e.sample, next_sample);
    EXPECT_EQ(e.time, 5'000'000 + sink.video_times[next_sample]);
    ++next_sample;
  }
  // The last sample is due near 3.47 s, well after the audio, so this also shows that the video is
  // not cut at the audio's end.
  EXPECT_EQ(next_sample, 90);
  // The first frame follows chunk 0; the audio ends at 2.49 s, so the frames after it come last.
  EXPECT_TRUE(sink.events[1].video);
  EXPECT_EQ(sink.events[1].time, 5'000'000);
  EXPECT_TRUE(sink.events.back().video);
}

// Header-only tracks give no audio chunk to pace the video, so the events are exactly the three
// samples, still shifted by the offset.
TEST_F(DeliverableAlgorithm, EmptyTracksCopyTheWholeVideoAtTheEnd) {
  write_header_only_track(mic);
  write_header_only_track(sys);
  sink.video_times = {0, 333'333, 666'666};
  ASSERT_TRUE(write_deliverable_to(sink, video, mic, sys, 12'340'000));
  ASSERT_EQ(sink.events.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(sink.events[i].video);
    EXPECT_EQ(sink.events[i].time, 12'340'000 + sink.video_times[i]);
  }
  EXPECT_TRUE(sink.finalized);
}

TEST_F(DeliverableAlgorithm, RefusedFloatFallsBackToPcm16Once) {
  write_track(mic, sine(440, 0.5));
  write_track(sys, sine(1000, 0.5));
  sink.refuse_float = true;
  ASSERT_TRUE(write_deliverable_to(sink, std::nullopt, mic, sys, 0));
  EXPECT_EQ(sink.input, AudioInputType::Pcm16);
  const auto chunks = sink.audio();
  ASSERT_EQ(chunks.size(), 1u);
  // Both tracks are half a second long, so the single chunk is expected to have the microphone's
  // length, with no padding.
  EXPECT_EQ(static_cast<std::int64_t>(chunks[0]->left.size()), decoded_length(mic));
  EXPECT_GT(rms(chunks[0]->left), 0.3);

  RecordingSink both;
  both.refuse_float = both.refuse_pcm16 = true;
  auto built = write_deliverable_to(both, std::nullopt, mic, sys, 0);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().format_chain(), "SetInputMediaType (audio, PCM16 fallback): pcm16 refused");
  // The input type is settled before writing begins, so a double refusal must leave the sink
  // unstarted.
  EXPECT_FALSE(both.begun);
}

TEST_F(DeliverableAlgorithm, VideoWithoutEndHitsTheReadCap) {
  write_header_only_track(mic);
  write_header_only_track(sys);
  sink.endless_video = true;
  auto built = write_deliverable_to(sink, video, mic, sys, 0);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().format_chain(), "VideoRemuxer: exceeded safety iteration cap without EOS");
  EXPECT_FALSE(sink.finalized);
}

TEST_F(DeliverableAlgorithm, TrackErrorsNameTheTrack) {
  // Only the system track is written, so opening the microphone track is what fails.
  write_track(sys, sine(1000, 0.5));
  auto missing = write_deliverable_to(sink, std::nullopt, mic, sys, 0);
  ASSERT_FALSE(missing);
  const auto& chain = missing.error().chain();
  // The chain runs from the outermost context towards the cause; the first two entries are
  // compared, and deeper ones may follow.
  ASSERT_GE(chain.size(), 2u);
  EXPECT_EQ(chain[0], "open mic track " + mic.string());
  EXPECT_EQ(chain[1], "open " + mic.string());

  write_track(mic, sine(440, 0.5));
  // This file exists and can be opened, so the failure shows up while decoding and carries the
  // chunk text instead of the open text.
  brindle_test::write_file(sys, std::string(4096, 'x'));
  RecordingSink corrupt;
  auto bad = write_deliverable_to(corrupt, std::nullopt, mic, sys, 0);
  ASSERT_FALSE(bad);
  ASSERT_GE(bad.error().chain().size(), 2u);
  EXPECT_EQ(bad.error().chain()[0], "decode sys chunk");
  EXPECT_EQ(bad.error().chain()[1], "read ogg packet");
  EXPECT_FALSE(corrupt.finalized);

  // The microphone track is valid by now, so the build gets past it to the missing system track.
  // Reusing the sink is fine because only the error text is checked.
  auto no_sys = write_deliverable_to(corrupt, std::nullopt, mic, dir / "none_sys.ogg", 0);
  ASSERT_FALSE(no_sys);
  EXPECT_EQ(no_sys.error().chain()[0], "open sys track " + (dir / "none_sys.ogg").string());
}

}  // namespace
}  // namespace brindle::video
