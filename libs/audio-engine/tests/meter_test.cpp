/*
 * Runs the microphone level meter on a simulated backend, from the peak of one buffer up to the
 * values passed to the level callback. Scripted packets feed run_mic_level_meter, which goes on
 * until the stop flag is set or capture fails. The callback collects the levels and sets that
 * flag, and the results are compared once the call has returned.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "brindle/audio/meter.hpp"
#include "brindle/audio/sim_backend.hpp"

using namespace brindle::audio;
using namespace std::chrono_literals;

TEST(FirstChannelPeak, MeasuresOnlyTheFirstChannelAndIgnoresNaN) {
  const float nan = std::nanf("");
  struct Case {
    // Interleaved by channel: with 3 channels the first one holds samples 0 and 3, so 0.1 and 0.4
    // give a peak of 0.4.
    std::vector<float> samples;
    std::uint16_t channels;
    float expected;
  } cases[] = {
      {{0.0f, 0.9f, 0.0f, -0.8f}, 2, 0.0f},  // silent left, loud right
      {{-0.3f, 0.9f, 0.2f, 0.1f}, 2, 0.3f},
      {{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}, 3, 0.4f},
      {{0.1f, -0.6f}, 0, 0.6f},  // no channel count: every sample
      {{nan, 0.25f}, 1, 0.25f},
      {{1.7f}, 1, 1.7f},  // the meter clamps, not the peak
  };
  for (const auto& c : cases) EXPECT_FLOAT_EQ(first_channel_peak(c.samples, c.channels, 0.0f), c.expected);
}

TEST(MicLevelMeter, ReportsTheClampedPeakEveryPeriodAndZeroWithoutPackets) {
  SimBackend sim;
  SimAttempt a;
  a.format = {48000, 2, 8, SampleFormat::F32};
  a.packets = [](std::size_t i) -> std::optional<SimPacket> {
    if (i == 0) {
      SimPacket p = sim_f32_packet({1.7f, 0.0f, -0.4f, 0.0f}, 2);
      p.after = 5ms;
      return p;
    }
    if (i == 1) {
      SimPacket p;
      p.frames = 480;
      p.silent = true;
      // Long enough to leave one whole period without a packet before this one.
      p.after = 75ms;
      return p;
    }
    return std::nullopt;
  };
  sim.script("sim.mic", {a});
  std::atomic<bool> stop{false};
  std::vector<float> levels;
  auto st = run_mic_level_meter(sim, std::nullopt, stop, [&](float v) {
    levels.push_back(v);
    // Nothing else ends this run: after the two scripted packets the meter keeps reporting zeros.
    if (levels.size() == 4) stop = true;
  });
  ASSERT_TRUE(st) << st.error().format_chain();
  ASSERT_EQ(levels.size(), 4u);  // the period in which stop was set still ends with its call
  EXPECT_FLOAT_EQ(levels[0], 1.0f);
  EXPECT_FLOAT_EQ(levels[1], 0.0f);  // no packet in this period
  EXPECT_FLOAT_EQ(levels[2], 0.0f);  // a silent packet
  EXPECT_FLOAT_EQ(levels[3], 0.0f);
}

TEST(MicLevelMeter, AStopSetBeforehandEndsWithoutAnyCallAndFailuresAreReturned) {
  SimBackend sim;
  std::atomic<bool> stop{true};
  int calls = 0;
  EXPECT_TRUE(run_mic_level_meter(sim, std::nullopt, stop, [&](float) { ++calls; }));
  EXPECT_EQ(calls, 0);

  sim.set_default_capture(brindle::fail("no capture device: the default source speaker.monitor is a monitor of an output"));
  std::atomic<bool> running{false};
  // The flag stays false, so only the failure can end this call; the unknown id falls back to the
  // default source, whose error comes back unchanged.
  auto st = run_mic_level_meter(sim, std::string("gone"), running, [&](float) { ++calls; });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().format_chain(), "no capture device: the default source speaker.monitor is a monitor of an output");
}
