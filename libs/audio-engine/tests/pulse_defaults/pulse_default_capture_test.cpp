// Capture cases that rely on the server's default devices, which other cases of this program
// change; they run one at a time.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "brindle/audio/audio_backend.hpp"
#include "brindle/audio/capture.hpp"
#include "brindle/audio/pulse_backend.hpp"
#include "brindle_test/services.hpp"
#include "brindle_test/temp_dir.hpp"
#include "capture_frames.hpp"
#include "brindle_test/pulse_fixture.hpp"

using namespace brindle::audio;
using namespace std::chrono_literals;

using brindle_test::Capture;
using brindle_test::capture_frames;
using brindle_test::capture_until;

TEST(PulseCapture, ListsRealSourcesOnlyWithTheDefaultFirst) {
  BRINDLE_REQUIRE_PULSE();
  brindle_test::TempDir dir;
  brindle_test::PipeMic extra(dir.path(), {});
  ASSERT_TRUE(extra.loaded());
  auto devices = enumerate_capture_devices();
  ASSERT_TRUE(devices) << devices.error().format_chain();
  ASSERT_FALSE(devices->empty());
  EXPECT_TRUE(devices->front().is_default);
  bool found_extra = false;
  for (const auto& d : *devices) {
    EXPECT_EQ(d.id.find(".monitor"), std::string::npos) << d.id;
    if (d.id == extra.source_name()) {
      found_extra = true;
      EXPECT_EQ(d.name, extra.source_name());
      EXPECT_FALSE(d.is_default);
    }
  }
  EXPECT_TRUE(found_extra);
}

TEST(PulseCapture, LoopbackCarriesWhatIsPlayed) {
  BRINDLE_REQUIRE_PULSE();
  brindle_test::TempDir dir;
  // The default speaker is shared with other tests, so only the tone's presence is checked.
  auto tone = dir / "tone.wav";
  ASSERT_TRUE(brindle_test::run_command("sox -n -r 48000 -c 2 " + tone.string() + " synth 1.5 sine 440 vol 0.5"));
  // The tone is played once the capture delivers, and the capture reads on until the tone shows:
  // on a loaded machine the player may start its stream well after it was launched.
  std::thread player;
  float peak = 0;
  std::uint64_t seen_at = 0;
  Capture c = capture_until(TrackKind::System, std::nullopt, [&](const Capture& got) {
    if (!player.joinable()) player = std::thread([&] { brindle_test::run_command("paplay -d speaker " + tone.string()); });
    for (float v : got.chunks.back().samples) peak = std::max(peak, std::fabs(v));
    if (peak > 0.3f && seen_at == 0) seen_at = got.frames;
    return peak > 0.3f && got.frames >= 24000;
  }, 30s);
  if (player.joinable()) player.join();
  std::printf("tone seen after %llu captured frames\n", static_cast<unsigned long long>(seen_at));
  ASSERT_TRUE(c.last && std::holds_alternative<CaptureEnded>(*c.last));
  EXPECT_GE(c.frames, 24000u);
  EXPECT_GT(peak, 0.3f);
}

TEST(PulseCapture, MissingChosenDeviceFallsBackToTheDefault) {
  BRINDLE_REQUIRE_PULSE();
  Capture c = capture_frames(TrackKind::Mic, std::string("no_such_source_here"), 4800);
  ASSERT_TRUE(c.last);
  EXPECT_TRUE(std::holds_alternative<CaptureEnded>(*c.last));
  EXPECT_GE(c.frames, 4800u);
}
