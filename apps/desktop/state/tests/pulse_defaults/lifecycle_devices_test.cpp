// Default-device changes during a recording on the sound server of the test command. The cases
// change the server's defaults, so they run one at a time (and apart from other such programs).
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "brindle/app/device_watch.hpp"
#include "brindle/app/recording_lifecycle.hpp"
#include "brindle/app/testing/recording_app_handle.hpp"
#include "brindle/audio/sim_backend.hpp"
#include "brindle_test/eventually.hpp"
#include "brindle_test/pulse_fixture.hpp"
#include "brindle_test/services.hpp"
#include "brindle_test/stderr_capture.hpp"
#include "brindle_test/temp_dir.hpp"
#include "recording_fixture.hpp"
#include "state_fixture.hpp"

namespace {

using namespace std::chrono_literals;
namespace app = brindle::app;

std::vector<std::int16_t> sine(double hz, double seconds) {
  std::vector<std::int16_t> s(std::size_t(seconds * 48000));
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = std::int16_t(16000 * std::sin(2 * M_PI * hz * double(i) / 48000));
  return s;
}

std::string trimmed(std::optional<std::string> text) {
  std::string s = text.value_or("");
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Whether some half second of `track` from `from` on is mostly the tone: a reopened device may
// deliver its first bytes late on a loaded machine.
bool tone_after(const std::vector<float>& track, std::size_t from, double hz) {
  for (std::size_t at = from; at + 24000 <= track.size(); at += 12000)
    if (brindle_test::tone_share(track, at, 24000, hz) > 0.8) return true;
  return false;
}

// Puts the server's default source and sink back as they were.
struct DefaultsRestored {
  std::string source = trimmed(brindle_test::run_command("pactl get-default-source"));
  std::string sink = trimmed(brindle_test::run_command("pactl get-default-sink"));
  ~DefaultsRestored() {
    brindle_test::run_command("pactl set-default-source '" + source + "'");
    brindle_test::run_command("pactl set-default-sink '" + sink + "'");
  }
};

struct OnPulse {
  brindle_test::TempDir dir{"brindle-devices"};
  std::shared_ptr<app::AppState> state;
  std::shared_ptr<app::testing::RecordingAppHandle> handle = std::make_shared<app::testing::RecordingAppHandle>();
  std::unique_ptr<brindle::audio::DeviceSubscription> subscription;

  bool start() {
    app::AppStateInit setup;
    setup.seams.maintenance = [](std::shared_ptr<brindle::storage::Storage>, brindle::Sender<brindle::Unit> done) {
      done.try_send(brindle::Unit{});
    };
    auto made = app::AppState::init(dir / "data", std::move(setup));
    EXPECT_TRUE(made) << made.error().format_chain();
    if (!made) return false;
    state = *made;
    handle->set_state(state);
    state->set_app_handle(handle);
    auto watched = app::watch_audio_devices(handle);
    EXPECT_TRUE(watched) << watched.error().format_chain();
    if (!watched) return false;
    subscription = std::move(*watched);
    return true;
  }

  brindle::storage::Recording row(std::int64_t id) {
    auto rec = brindle::storage::get_recording(*state->storage, id);
    EXPECT_TRUE(rec && *rec);
    return rec && *rec ? **rec : brindle::storage::Recording{};
  }
};

TEST(LifecycleDevices, ANewDefaultMicrophoneReopensTheMicrophoneTrackOnly) {
  BRINDLE_REQUIRE_PULSE();
  DefaultsRestored restore;
  OnPulse on;
  brindle_test::PipeMic mic(on.dir.path(), sine(1000, 30));
  ASSERT_TRUE(mic.loaded());
  ASSERT_TRUE(on.start());
  auto id = on.state->start_recording(std::nullopt);
  ASSERT_OK(id);
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(brindle_test::run_command("pactl set-default-source " + mic.source_name()));
  std::this_thread::sleep_for(4000ms);
  ASSERT_OK(on.state->stop_recording());
  auto rec = on.row(*id);
  EXPECT_EQ(rec.status, brindle::storage::RecordingStatus::Finalized);
  auto track = brindle_test::read_track(rec.mic_path);
  ASSERT_GT(track.size(), std::size_t(48000 * 4));
  // The default microphone before the change is not the pipe; after it the pipe's tone comes.
  EXPECT_FALSE(tone_after(std::vector<float>(track.begin(), track.begin() + 48000), 0, 1000));
  EXPECT_TRUE(tone_after(track, 48000 * 3 / 2, 1000));
  // The system track never reopened: it has no gap of its own and ends with the recording.
  auto sys = brindle_test::read_track(rec.sys_path);
  EXPECT_NEAR(double(sys.size()), double(track.size()), 48000 * 0.2);
}

TEST(LifecycleDevices, ANewDefaultOutputReopensTheLoopbackTrack) {
  BRINDLE_REQUIRE_PULSE();
  DefaultsRestored restore;
  OnPulse on;
  const std::string sink = brindle_test::unique_pulse_name("second_out");
  brindle_test::PulseModule second("module-null-sink", "sink_name=" + sink);
  ASSERT_TRUE(second.loaded());
  ASSERT_TRUE(brindle_test::make_tone_file(on.dir / "tone.wav", 660, 30));
  brindle_test::Player player(sink, on.dir / "tone.wav");
  ASSERT_TRUE(on.start());
  auto id = on.state->start_recording(std::nullopt);
  ASSERT_OK(id);
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(brindle_test::run_command("pactl set-default-sink " + sink));
  std::this_thread::sleep_for(4000ms);
  ASSERT_OK(on.state->stop_recording());
  auto sys = brindle_test::read_track(on.row(*id).sys_path);
  ASSERT_GT(sys.size(), std::size_t(48000 * 4));
  // The tone played into the second sink is heard only after the change.
  EXPECT_FALSE(tone_after(std::vector<float>(sys.begin(), sys.begin() + 48000), 0, 660));
  EXPECT_TRUE(tone_after(sys, 48000 * 3 / 2, 660));
}

TEST(LifecycleDevices, WithNoRecordingAChangeDoesNothing) {
  BRINDLE_REQUIRE_PULSE();
  DefaultsRestored restore;
  OnPulse on;
  brindle_test::PipeMic mic(on.dir.path(), sine(1000, 5));
  ASSERT_TRUE(mic.loaded());
  ASSERT_TRUE(on.start());
  brindle_test::StderrCapture log;
  ASSERT_TRUE(brindle_test::run_command("pactl set-default-source " + mic.source_name()));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(log.take(), "");
  auto rows = brindle::storage::list_recording_rows(*on.state->storage);
  ASSERT_TRUE(rows);
  EXPECT_TRUE(rows->empty());
}

}  // namespace
