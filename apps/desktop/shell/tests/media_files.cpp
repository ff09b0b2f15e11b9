/*
 * Makes a set of media files for tests: two sine tones, a simulated screen recording, and the
 * video and audio-only files built from them. The recording runs in real time on its own thread
 * while the calling thread encodes the tones, so a call lasts at least the given number of
 * seconds. Failures are reported through GoogleTest and the paths are returned either way, so a
 * returned path does not prove that its file exists.
 */
#include "media_files.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include "brindle/audio/encoder.hpp"
#include "brindle/clock.hpp"
#include "brindle/video/deliverable.hpp"
#include "brindle/video/recorder.hpp"
#include "brindle/video/sim_frame_source.hpp"

namespace shell_test {

namespace {

// Encodes at most one second of samples at a time, which keeps the pending buffer small for long
// tones.
void write_tone(const std::filesystem::path& path, double hz, int seconds) {
  auto enc = brindle::audio::TrackEncoder::create(path);
  ASSERT_TRUE(enc) << enc.error().format_chain();
  const std::size_t total = static_cast<std::size_t>(seconds) * brindle::audio::kSampleRate;
  for (std::size_t done = 0; done < total;) {
    std::size_t n = std::min<std::size_t>(brindle::audio::kSampleRate, total - done);
    auto& pending = enc->pending();
    for (std::size_t i = 0; i < n; ++i) {
      // Time counts from the start of the file, not of the block: the second block begins at t =
      // 1.0, so the wave runs on without a jump.
      double t = static_cast<double>(done + i) / brindle::audio::kSampleRate;
      pending.push_back(static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * hz * t)));
    }
    done += n;
    auto encoded = enc->encode_pending(false);
    ASSERT_TRUE(encoded) << encoded.error().format_chain();
  }
  auto finished = std::move(*enc).finish();
  ASSERT_TRUE(finished) << finished.error().format_chain();
}

// Ten colours, far apart, so each second of a ten-second video has its own.
constexpr std::array<std::array<std::uint8_t, 3>, 10> kPalette = {{
    {40, 80, 200}, {40, 180, 60}, {180, 40, 160}, {220, 220, 220}, {200, 120, 40},
    {200, 40, 40}, {40, 200, 200}, {120, 60, 20}, {230, 210, 60}, {90, 90, 90},
}};

void record_video(const std::filesystem::path& path, int seconds) {
  using namespace brindle::video;
  SimSourceScript script;
  script.real_time = true;
  script.period_ns = 40'000'000;  // well over the capture's minimum spacing: every frame is taken
  // One frame each 40 ms is 25 a second, so 10 seconds ask for 250 frames.
  script.periodic_count = static_cast<std::uint64_t>(seconds) * 25;
  script.periodic_width = 320;
  script.periodic_height = 180;
  // The palette is in RGB order and the frames in BGRA: {40, 80, 200} becomes {200, 80, 40, 255}.
  auto bgra = [](int k) {
    auto c = video_colour(k);
    return std::array<std::uint8_t, 4>{c[2], c[1], c[0], 255};
  };
  script.periodic_fill = bgra(0);
  auto platform = std::make_shared<SimCapturePlatform>(script);
  VideoSeams seams;
  seams.platform = platform;
  auto rec = VideoRecorder::start("0x1", path, brindle::qpc_now_ns(), [](std::uint64_t) {}, [](std::string) {}, {},
                                  seams);
  ASSERT_TRUE(rec) << rec.error().format_chain();
  const auto started = std::chrono::steady_clock::now();
  // Colour 0 was set before the start, so changes begin at second 1. Sleeping until fixed points
  // keeps small delays from adding up over the recording.
  for (int k = 1; k < seconds; ++k) {
    std::this_thread::sleep_until(started + std::chrono::seconds(k));
    platform->set_fill(bgra(k));
  }
  // Every frame has arrived by then; on a loaded machine some are lost to a full pool, so the
  // count of frames fetched is no end mark.
  std::this_thread::sleep_until(started + std::chrono::seconds(seconds) + std::chrono::milliseconds(300));
  VideoOutcome outcome = std::move(*rec).stop();
  // The error text is read only when the assertion fails, which is just when there is one.
  ASSERT_EQ(outcome.error, std::nullopt) << *outcome.error;
  ASSERT_GT(outcome.frames, 0u);
}

}  // namespace

// The palette repeats after ten seconds: k = 12 gives the colour of k = 2.
std::array<std::uint8_t, 3> video_colour(int k) { return kPalette[static_cast<std::size_t>(k) % kPalette.size()]; }

MediaFiles make_media_files(const std::filesystem::path& dir, int seconds) {
  MediaFiles m{dir / "rec_mic.ogg", dir / "rec_sys.ogg", dir / "rec_video.mp4", dir / "rec.mp4", dir / "rec.m4a"};
  std::thread video([&] { record_video(m.screen, seconds); });
  write_tone(m.mic, 440, seconds);
  write_tone(m.sys, 660, seconds);
  // Joined before the check below, so that failures from the recording count too and the thread's
  // reference to m has ended.
  video.join();
  // A fatal assertion leaves only the helper it stands in, so this function must look for it
  // before it builds on the files.
  if (::testing::Test::HasFatalFailure()) return m;
  auto mp4 = brindle::video::write_deliverable(m.screen, m.mic, m.sys, m.mp4, 0);
  EXPECT_TRUE(mp4) << mp4.error().format_chain();
  // With no video given, the result holds just the two sound tracks' audio.
  auto m4a = brindle::video::write_deliverable(std::nullopt, m.mic, m.sys, m.m4a, 0);
  EXPECT_TRUE(m4a) << m4a.error().format_chain();
  return m;
}

}  // namespace shell_test
