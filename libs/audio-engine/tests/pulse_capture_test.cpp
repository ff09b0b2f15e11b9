// The device layer against the PulseAudio server of the test command.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "brindle/audio/audio_backend.hpp"
#include "brindle/audio/capture.hpp"
#include "brindle/audio/pulse_backend.hpp"
#include "brindle/clock.hpp"
#include "brindle_test/services.hpp"
#include "brindle_test/temp_dir.hpp"
#include "capture_frames.hpp"
#include "brindle_test/pulse_fixture.hpp"

using namespace brindle::audio;
using namespace std::chrono_literals;

using brindle_test::Capture;
using brindle_test::capture_frames;

TEST(PulseCapture, PipeMicDeliversTheFedSamplesWithSteadyTimes) {
  BRINDLE_REQUIRE_PULSE();
  brindle_test::TempDir dir;
  // Noise, so that where the capture starts within it is unambiguous.
  std::vector<std::int16_t> signal(48000 * 3);
  std::uint32_t x = 12345;
  for (auto& v : signal) v = std::int16_t(((x = x * 1664525u + 1013904223u) >> 16) & 0x3FFF) - 0x2000;
  brindle_test::PipeMic mic(dir.path(), signal);
  ASSERT_TRUE(mic.loaded());
  Capture c = capture_frames(TrackKind::Mic, mic.source_name(), 48000);
  ASSERT_TRUE(c.last && std::holds_alternative<CaptureEnded>(*c.last));
  ASSERT_GE(c.frames, 48000u);
  EXPECT_EQ(c.chunks.front().channels, 1);
  EXPECT_EQ(c.chunks.front().sample_rate, 48000u);
  // Samples arrive exactly as fed (S16 in, the same values scaled out), from wherever in the
  // signal the stream began.
  std::vector<float> got;
  for (auto& ch : c.chunks) got.insert(got.end(), ch.samples.begin(), ch.samples.end());
  std::size_t first = 0;
  while (first < got.size() && got[first] == 0.0f) ++first;
  ASSERT_LT(first + 24000, got.size());
  std::size_t offset = 0;
  while (offset + 24000 < signal.size() && float(signal[offset]) / 32768.0f != got[first]) ++offset;
  int mismatches = 0;
  for (std::size_t i = 0; i < 24000; ++i)
    if (got[first + i] != float(signal[offset + i]) / 32768.0f) ++mismatches;
  EXPECT_EQ(mismatches, 0) << "signal offset " << offset;

  // Jitter of the derived packet times: each stamp against the first plus the frames before it.
  const double rate = 48000.0;
  std::uint64_t frames_before = 0;
  double worst_ms = 0;
  const std::size_t skip = 10;  // the first packets carry the stream's start-up
  std::int64_t base = 0;
  for (std::size_t i = 0; i < c.chunks.size(); ++i) {
    if (i == skip) base = std::int64_t(c.chunks[i].timestamp_ns) - std::int64_t(frames_before * 1e9 / rate);
    if (i >= skip) {
      double expect = double(base) + double(frames_before) * 1e9 / rate;
      worst_ms = std::max(worst_ms, std::fabs(double(c.chunks[i].timestamp_ns) - expect) / 1e6);
    }
    frames_before += c.chunks[i].samples.size();
  }
  std::printf("packet time jitter: worst %.3f ms over %zu packets\n", worst_ms, c.chunks.size() - skip);
  // The drift correction only acts beyond 20 ms; half of that leaves room for a loaded machine
  // (about 6 ms was seen with eight sanitizer test jobs on eight cores) while a stamp that
  // could set the correction off still fails.
  EXPECT_LT(worst_ms, 10.0);
}

TEST(PulseCapture, UnloadedDeviceFailsTheAttempt) {
  BRINDLE_REQUIRE_PULSE();
  brindle_test::TempDir dir;
  brindle_test::PipeMic mic(dir.path(), {});
  ASSERT_TRUE(mic.loaded());
  bool unloaded = false;
  Capture c = capture_frames(TrackKind::Mic, mic.source_name(), UINT64_MAX, 10s, [&](std::uint64_t frames) {
    if (!unloaded && frames >= 4800) unloaded = mic.unload();
  });
  ASSERT_TRUE(unloaded);
  ASSERT_TRUE(c.last);
  ASSERT_TRUE(std::holds_alternative<CaptureFailed>(*c.last));
  std::printf("device loss: %s\n", std::get<CaptureFailed>(*c.last).error.format_chain().c_str());
}


