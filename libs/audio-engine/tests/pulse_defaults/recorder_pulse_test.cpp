// The recorder on the PulseAudio server of the test command: a pipe-fed microphone and a tone
// played into the speakers.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "brindle/audio/pulse_backend.hpp"
#include "brindle/audio/recorder.hpp"
#include "brindle/clock.hpp"
#include "brindle_test/services.hpp"
#include "brindle_test/pulse_fixture.hpp"
#include "recording_fixture.hpp"

using namespace brindle::audio;
using namespace std::chrono_literals;
using brindle::storage::RecordingStatus;

namespace {

std::vector<std::int16_t> sine(double hz, double seconds) {
  std::vector<std::int16_t> s(std::size_t(seconds * 48000));
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = std::int16_t(16000 * std::sin(2 * M_PI * hz * double(i) / 48000));
  return s;
}

// An idle null sink delivers its first bytes late: waits until a capture of the device has
// received some frames, so the recording that follows measures the recorder, not that delay.
bool warm_up(TrackKind kind, const std::optional<std::string>& id, std::size_t min_frames = 9600) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto [tx, rx] = make_capture_channel();
  std::thread t([&, tx = std::move(tx)]() mutable { run_capture_loop(*pulse_backend(), kind, stop, std::move(tx), id); });
  std::size_t frames = 0;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  bool ok = false;
  while (!ok && std::chrono::steady_clock::now() < deadline) {
    std::optional<CaptureEvent> ev;
    if (rx.recv_timeout(100ms, ev) == brindle::RecvStatus::Received) {
      auto* chunk = std::get_if<CaptureChunk>(&*ev);
      if (!chunk) break;
      frames += chunk->samples.size() / std::max<std::uint16_t>(chunk->channels, 1);
      ok = frames >= min_frames;
    }
  }
  stop->store(true);
  t.join();
  return ok;
}

double since_t0_ms(const Recorder& rec) { return double(std::uint64_t(brindle::qpc_now_ns()) - rec.t0_ns()) / 1e6; }

double ms_of(const std::vector<float>& track) { return double(track.size()) / 48.0; }

// A length that meets the recording clock between the stop's request and its return, within the
// dead band, a packet and a frame.
bool in_step(double length_ms, double asked_ms, double returned_ms) {
  return length_ms >= asked_ms - 60.0 && length_ms <= returned_ms + 60.0;
}

}  // namespace

TEST(RecorderPulse, TwoTracksInStepWithTheClockCarryTheMicSignalAndThePlayedTone) {
  BRINDLE_REQUIRE_PULSE();
  brindle_test::RecordingFixture fx;
  brindle_test::PipeMic mic(fx.dir.path(), sine(1000, 20));
  ASSERT_TRUE(mic.loaded());
  ASSERT_TRUE(brindle_test::make_tone_file(fx.dir / "tone.wav", 660, 20));
  brindle_test::Player player("speaker", fx.dir / "tone.wav");
  ASSERT_TRUE(warm_up(TrackKind::System, std::nullopt));
  ASSERT_TRUE(warm_up(TrackKind::Mic, mic.source_name()));

  auto engine = fx.engine(pulse_backend());
  auto rec = Recorder::start(engine, std::nullopt, std::nullopt, "cloud", mic.source_name(), false);
  ASSERT_TRUE(rec) << rec.error().format_chain();
  const auto id = rec->recording_id();
  std::this_thread::sleep_for(3000ms);
  // The tracks end where each sees the stop, some time after it was asked for and before it
  // returned: on a loaded machine the two readings of the clock lie well apart.
  const double wall_ms = since_t0_ms(*rec);
  auto ms = std::move(*rec).stop();
  const double stopped_ms = since_t0_ms(*rec);
  ASSERT_TRUE(ms) << ms.error().format_chain();

  auto row = fx.row(id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->status, RecordingStatus::Finalized);
  EXPECT_EQ(row->duration_ms, std::int64_t(*ms));
  auto mic_track = brindle_test::read_track(row->mic_path);
  auto sys_track = brindle_test::read_track(row->sys_path);
  std::printf("wall %.1f ms (stopped by %.1f ms), mic %.1f ms, system %.1f ms, duration %llu ms\n", wall_ms,
              stopped_ms, ms_of(mic_track), ms_of(sys_track), (unsigned long long)*ms);
  // The dead band, a packet and a frame, around the time the stop took.
  EXPECT_TRUE(in_step(ms_of(mic_track), wall_ms, stopped_ms)) << ms_of(mic_track);
  EXPECT_TRUE(in_step(ms_of(sys_track), wall_ms, stopped_ms)) << ms_of(sys_track);
  EXPECT_NEAR(ms_of(mic_track), ms_of(sys_track), 60.0 + (stopped_ms - wall_ms));
  EXPECT_TRUE(in_step(double(*ms), wall_ms, stopped_ms)) << *ms;
  // Most of the power of a middle second is the fed 1 kHz on the microphone, 660 Hz on the loopback
  // (taken piece by piece: on a loaded machine the tracks keep time by moving the tone's phase).
  const double mic_share = brindle_test::piecewise_tone_share(mic_track, 48000, 48000, 1000);
  const double sys_share = brindle_test::piecewise_tone_share(sys_track, 48000, 48000, 660);
  std::printf("tone share: mic %.3f at 1000 Hz, system %.3f at 660 Hz\n", mic_share, sys_share);
  EXPECT_GT(mic_share, 0.8);
  EXPECT_GT(sys_share, 0.5);
  EXPECT_LT(brindle_test::piecewise_tone_share(mic_track, 48000, 48000, 660), 0.05);
}

TEST(RecorderPulse, ALostMicrophoneFallsBackToTheDefaultAndTheTrackKeepsTime) {
  BRINDLE_REQUIRE_PULSE();
  brindle_test::RecordingFixture fx;
  brindle_test::PipeMic mic(fx.dir.path(), sine(1000, 20));
  ASSERT_TRUE(mic.loaded());
  // The default microphone hears 440 Hz.
  ASSERT_TRUE(brindle_test::make_tone_file(fx.dir / "tone.wav", 440, 20));
  brindle_test::Player player("micfeed", fx.dir / "tone.wav");
  ASSERT_TRUE(warm_up(TrackKind::Mic, std::nullopt));
  ASSERT_TRUE(warm_up(TrackKind::Mic, mic.source_name()));
  auto engine = fx.engine(pulse_backend());
  auto rec = Recorder::start(engine, std::nullopt, std::nullopt, "cloud", mic.source_name(), false);
  ASSERT_TRUE(rec) << rec.error().format_chain();
  const auto id = rec->recording_id();
  std::this_thread::sleep_for(1200ms);
  const double lost_at_ms = since_t0_ms(*rec);
  ASSERT_TRUE(mic.unload());
  std::this_thread::sleep_for(1500ms);
  const double wall_ms = since_t0_ms(*rec);
  auto ms = std::move(*rec).stop();
  const double stopped_ms = since_t0_ms(*rec);
  ASSERT_TRUE(ms) << ms.error().format_chain();

  auto row = fx.row(id);
  EXPECT_EQ(row->status, RecordingStatus::Finalized);
  auto track = brindle_test::read_track(row->mic_path);
  std::printf("wall %.1f ms (stopped by %.1f ms), lost at %.1f ms, mic %.1f ms\n", wall_ms, stopped_ms, lost_at_ms,
              ms_of(track));
  EXPECT_TRUE(in_step(ms_of(track), wall_ms, stopped_ms)) << ms_of(track);
  // The chosen microphone's tone before the loss, the default microphone's after it.
  const double before = brindle_test::piecewise_tone_share(track, std::size_t((lost_at_ms - 700) * 48), 24000, 1000);
  const double after = brindle_test::piecewise_tone_share(track, std::size_t((lost_at_ms + 500) * 48), 24000, 440);
  std::printf("tone share: %.3f at 1000 Hz before the loss, %.3f at 440 Hz after it\n", before, after);
  EXPECT_GT(before, 0.8);
  EXPECT_GT(after, 0.8);
}

// The recorder process of the crash test: records into $BRINDLE_REC_DIR until it is killed.
TEST(RecorderPulse, DISABLED_RecordUntilKilled) {
  const char* dir = std::getenv("BRINDLE_REC_DIR");
  ASSERT_TRUE(dir);
  auto storage = brindle::storage::Storage::open(std::filesystem::path(dir) / "brindle.db");
  ASSERT_TRUE(storage);
  AudioEngine engine(*storage, std::filesystem::path(dir) / "recordings", pulse_backend());
  auto rec = Recorder::start(engine, std::nullopt, std::nullopt, "cloud", std::nullopt, false);
  brindle_test::write_file(std::filesystem::path(dir) / "ready", rec ? "ok" : rec.error().format_chain());
  ASSERT_TRUE(rec);
  for (;;) pause();
}

TEST(RecorderPulse, AKilledRecorderLeavesReadableTracksAndRecoveryMarksTheRowInterrupted) {
  BRINDLE_REQUIRE_PULSE();
  brindle_test::TempDir dir("brindle-rec");
  ASSERT_TRUE(brindle_test::make_tone_file(dir / "tone.wav", 660, 20));
  brindle_test::Player player("speaker", dir / "tone.wav");
  ASSERT_TRUE(warm_up(TrackKind::System, std::nullopt));
  // A process of its own (this test program again, running the case above), as the sound
  // library refuses to work in a forked copy of a process that used it.
  pid_t child = fork();
  if (child == 0) {
    setenv("BRINDLE_REC_DIR", dir.path().c_str(), 1);
    execl("/proc/self/exe", "recorder", "--gtest_also_run_disabled_tests",
          "--gtest_filter=RecorderPulse.DISABLED_RecordUntilKilled", nullptr);
    _exit(127);
  }
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } reaper{child};
  std::string ready;
  for (int i = 0; i < 500 && ready.empty(); ++i) {
    std::this_thread::sleep_for(20ms);
    ready = brindle_test::read_file(dir / "ready");
  }
  ASSERT_EQ(ready, "ok");
  std::this_thread::sleep_for(12s);
  kill(child, SIGKILL);

  // The next start of the application.
  auto storage = brindle::storage::Storage::open(dir / "brindle.db");
  ASSERT_TRUE(storage) << storage.error().format_chain();
  auto recovered = brindle::storage::recover_interrupted(**storage);
  ASSERT_TRUE(recovered);
  EXPECT_EQ(*recovered, 1u);
  auto rows = brindle::storage::list_recording_rows(**storage);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  const auto& row = rows->front();
  EXPECT_EQ(row.status, RecordingStatus::Error);
  EXPECT_EQ(row.error, "interrupted");
  EXPECT_FALSE(row.duration_ms);
  // Pages end and the file is flushed every five seconds: ten seconds had been written.
  for (const auto& path : {row.mic_path, row.sys_path}) {
    auto track = brindle_test::read_track(path);
    std::printf("%s: %.1f ms readable\n", path.c_str(), ms_of(track));
    EXPECT_NEAR(double(track.size()), 480000.0 - 312, 1.0) << path;
  }
}
