/*
 * Runs an app state on simulated audio and counting doubles, and checks what leaving the
 * application or switching the default device does to a recording in progress. An exit test starts
 * a recording, runs the exit path and then compares the captured stderr, the stored row and the
 * doubles' counters. The device tests send a change notification through the simulated audio and
 * watch how often the tracks are opened. Where two operations must overlap, a latch holds one
 * thread at a known point until the test opens it.
 */
#include <gtest/gtest.h>

#include <thread>

#include "brindle/app/device_watch.hpp"
#include "brindle/app/lifecycle_guard.hpp"
#include "brindle/app/recording_lifecycle.hpp"
#include "brindle/app/testing/recording_app_handle.hpp"
#include "brindle_test/eventually.hpp"
#include "brindle_test/stderr_capture.hpp"
#include "lifecycle_fixture.hpp"

namespace {

using namespace std::chrono_literals;
namespace app = brindle::app;
using brindle::app::CaptureRequest;
using brindle_test::eventually;
using state_test::LifecycleFixture;

struct ExitSequence : LifecycleFixture {};

TEST_F(ExitSequence, AScreenRecordingIsFinishedAndNothingFollows) {
  auto state = start_lifecycle();
  ASSERT_TRUE(state);
  auto id = state->start_recording(CaptureRequest{"screen", "0x1", std::nullopt});
  ASSERT_OK(id);
  std::this_thread::sleep_for(400ms);
  // Read before the first exit call, because the check below counts both calls: a value of 3 here
  // must have become 5.
  auto generation = state->waveform_generation->load();
  brindle_test::StderrCapture log;
  state->stop_recording_on_exit();
  // peek leaves the text in the capture, so the later take returns the output of both runs; the
  // two strings are equal only if the second run added nothing.
  std::string first = log.peek();
  state->stop_recording_on_exit();
  std::string lines = log.take();
  EXPECT_EQ(lines, first) << "the second run writes nothing";
  // The video engine may add lines of its own; ours is this one alone.
  const std::string line = "brindle: #" + std::to_string(*id) + ": deliverable не собран — соберите из библиотеки\n";
  EXPECT_NE(first.find(line), std::string::npos) << first;
  // Equal first and last positions mean the prefix occurs once. Two misses would compare equal as
  // well, but the check before this one has already ruled that out.
  EXPECT_EQ(first.find("brindle: "), first.rfind("brindle: ")) << first;
  EXPECT_EQ(state->waveform_generation->load(), generation + 2);
  auto rec = row(*state, *id);
  EXPECT_EQ(rec.status, brindle::storage::RecordingStatus::Finalized);
  EXPECT_TRUE(rec.video_path);
  EXPECT_EQ(rec.video_first_pts_ms, 1234);
  EXPECT_EQ(state->current_recording_id.load(), 0);
  // Gives a follow-up job started by mistake time to reach the doubles; zeros read straight after
  // the exit would prove little.
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(doubles->builds.load(), 0);
  EXPECT_EQ(doubles->send_count(), 0u);
  EXPECT_EQ(doubles->analysis_count(), 0u);
  // From now on starts are refused and stops find nothing.
  EXPECT_EQ(app::start_recording_body(*state, std::nullopt).error().format_chain(), "application is exiting");
  EXPECT_EQ(app::stop_recording_body(*state).error().format_chain(), "not recording");
  // Still the row of the finished recording: the refused start was turned away before it added
  // one.
  EXPECT_EQ(row_count(*state), 1u);
}

TEST_F(ExitSequence, WithNothingRunningOnlyTheGenerationMoves) {
  auto state = start_lifecycle();
  ASSERT_TRUE(state);
  brindle_test::StderrCapture log;
  // With no recording in the slot the first run must leave the generation at 1 and the second at
  // 2, so the counter moves on each call and not just when something was stopped.
  for (int run = 1; run <= 2; ++run) {
    state->stop_recording_on_exit();
    EXPECT_EQ(state->waveform_generation->load(), std::uint64_t(run));
  }
  EXPECT_EQ(log.take(), "");
  EXPECT_TRUE(state->exiting.load());
}

TEST_F(ExitSequence, AFailingTrackIsLoggedAndTheRowMarked) {
  brindle::audio::SimAttempt dead;
  dead.open_error = "device gone";
  auto state = start_lifecycle();
  ASSERT_TRUE(state);
  // Set before the start, since starting the recording is what makes the microphone track open its
  // device.
  audio->set_fallback("sim.mic", dead);
  auto id = state->start_recording(std::nullopt);
  ASSERT_OK(id);
  // Waits for repeated failed opens and then a little longer, so that the exit finds a track
  // failure to report and not a recording that has just begun.
  ASSERT_TRUE(eventually([&] { return audio->opened_count("sim.mic") == 11; }));
  std::this_thread::sleep_for(400ms);
  brindle_test::StderrCapture log;
  state->stop_recording_on_exit();
  EXPECT_NE(log.take().find("brindle: failed to stop active recording on exit: track pipeline failed: "),
            std::string::npos);
  // The exit path has no caller to hand the error to, so it must show in two places: the log line
  // above and this status, where a good stop leaves Finalized.
  EXPECT_EQ(row(*state, *id).status, brindle::storage::RecordingStatus::Error);
}

TEST_F(ExitSequence, APoisonedLockDoesNotCostTheRecording) {
  // Each round builds its own state in a subdirectory named after the index, so a lock poisoned in
  // one round cannot affect the next.
  for (int which = 0; which < 4; ++which) {
    SCOPED_TRACE(which);
    auto state = app::AppState::init(data / std::to_string(which), lifecycle_setup());
    ASSERT_OK(state);
    auto& s = **state;
    auto id = s.start_recording(CaptureRequest{"screen", "0x1", std::nullopt});
    ASSERT_OK(id);
    switch (which) {
      case 0: state_test::poison(*s.waveform_control); break;
      case 1: state_test::poison(s.mic_level_session); break;
      case 2: state_test::poison(s.preview_session); break;
      case 3: {
        // Poisoned while the recording stays in the slot.
        try {
          // The guard is destroyed while the exception unwinds, and that is what poisons the lock.
          // The recording itself is not touched and can still be found by the exit path.
          auto held = s.active_recording.lock();
          throw std::runtime_error("holder unwound");
        } catch (const std::runtime_error&) {
        }
        break;
      }
    }
    // Added in every round, so the exit path has to get past two poisoned locks: this one and the
    // one chosen by the switch.
    state_test::poison(s.recording_lifecycle);
    brindle_test::StderrCapture log;
    s.stop_recording_on_exit();
    std::string lines = log.take();
    // Both lines must be there: the poisoning is reported, and the stop still goes on far enough
    // to finish the recording and announce the skipped build.
    EXPECT_NE(lines.find("lock poisoned"), std::string::npos) << lines;
    EXPECT_NE(lines.find("deliverable не собран"), std::string::npos) << lines;
    auto rec = row(s, *id);
    EXPECT_EQ(rec.status, brindle::storage::RecordingStatus::Finalized);
    EXPECT_TRUE(rec.video_path);
  }
}

TEST_F(ExitSequence, AnExitDuringAStopSwitchesOffTheLaterFollowUps) {
  // The microphone's packets wait at a latch, so the stop is held at the audio stop.
  auto gate = std::make_shared<state_test::Latch>();
  // Shared ownership, because the packet callback keeps its own copies of the latch and the flag
  // and may outlive this function's locals.
  auto entered = std::make_shared<std::atomic<bool>>(false);
  auto state = start_lifecycle();
  ASSERT_TRUE(state);
  auto id = state->start_recording(CaptureRequest{"screen", "0x1", std::nullopt});
  ASSERT_OK(id);
  std::this_thread::sleep_for(300ms);
  brindle::audio::SimAttempt held;
  // Reports that the track has arrived, then blocks it. Once the latch opens it yields no packet,
  // so the held track brings no audio of its own into the recording.
  held.packets = [gate, entered](std::size_t) -> std::optional<brindle::audio::SimPacket> {
    entered->store(true);
    gate->wait();
    return std::nullopt;
  };
  // Replaced while the recording runs; the track already open is not held by it. The invalidation
  // below forces a reopen, and that reopen picks up the blocking attempt.
  audio->set_fallback("sim.mic", held);
  {
    // The block ends the slot's lock before the stop is started, as the stop needs the same slot
    // to take the recording out.
    auto slot = state->active_recording.lock();
    (**slot)->recorder.invalidate_track(brindle::audio::TrackKind::Mic);
  }
  ASSERT_TRUE(eventually([&] { return entered->load(); }));
  brindle_test::StderrCapture log;
  brindle::Status stopped;
  // Runs on a thread of its own because it cannot return until the latch opens, and this thread is
  // the one that opens it.
  std::thread stop([&] { stopped = app::stop_recording_body(*state); });
  std::this_thread::sleep_for(300ms);
  // Set after the stop has begun and before the latch opens. The stop therefore starts as an
  // ordinary one and must look at the flag again when it reaches the follow-ups; setting it
  // earlier would test a different path.
  state->exiting.store(true);
  gate->open();
  stop.join();
  ASSERT_OK(stopped);
  EXPECT_NE(log.take().find("brindle: #" + std::to_string(*id) + ": deliverable не собран — соберите из библиотеки"),
            std::string::npos);
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(doubles->builds.load(), 0);
  EXPECT_EQ(doubles->send_count(), 0u);
  EXPECT_EQ(doubles->analysis_count(), 0u);
}

struct DeviceChanges : LifecycleFixture {};

TEST_F(DeviceChanges, AChangeReopensTheRunningRecordingsTrackOnly) {
  auto watched = start_watched(lifecycle_setup());
  ASSERT_TRUE(watched.state);
  auto state = watched.state;

  brindle_test::StderrCapture log;
  audio->notify_default_change(brindle::audio::DataFlow::Capture, brindle::audio::DeviceRole::Communications);
  // No recording is running, so the notification must not open a device.
  EXPECT_EQ(audio->opened_count("sim.mic"), 0u);

  auto id = state->start_recording(std::nullopt);
  ASSERT_OK(id);
  ASSERT_TRUE(eventually([&] { return audio->opened_count("sim.mic") == 1 && audio->opened_count("sim.loopback") == 1; }));
  audio->notify_default_change(brindle::audio::DataFlow::Capture, brindle::audio::DeviceRole::Communications);
  EXPECT_TRUE(eventually([&] { return audio->opened_count("sim.mic") == 2; }));
  audio->notify_default_change(brindle::audio::DataFlow::Render, brindle::audio::DeviceRole::Console);
  EXPECT_TRUE(eventually([&] { return audio->opened_count("sim.loopback") == 2; }));
  // Time for a stray reopen to show. The microphone must stay at 2 opens, which proves that the
  // render change reached the loopback track alone.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(audio->opened_count("sim.mic"), 2u);
  ASSERT_OK(state->stop_recording());
  EXPECT_EQ(log.take(), "");

  // A poisoned slot: the watcher logs the failing callback and keeps delivering.
  state_test::poison(state->active_recording);
  brindle_test::StderrCapture poisoned;
  audio->notify_default_change(brindle::audio::DataFlow::Capture, brindle::audio::DeviceRole::Communications);
  audio->notify_default_change(brindle::audio::DataFlow::Capture, brindle::audio::DeviceRole::Communications);
  std::string lines = poisoned.take();
  // Two notifications, two lines: the second line shows that the watcher outlived the first
  // failing callback.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << lines;
  EXPECT_NE(lines.find("brindle: device-change callback panicked"), std::string::npos) << lines;
}

TEST_F(DeviceChanges, AChangeDuringAStartWaitsForTheNewRecording) {
  auto gate = std::make_shared<state_test::Latch>();
  auto reached = std::make_shared<std::atomic<bool>>(false);
  auto setup = lifecycle_setup();
  // The start asks for the time partway through, which makes this seam a place to park it: the
  // flag tells the test it has arrived, and the latch keeps it there.
  setup.seams.recording_clock = [gate, reached] {
    reached->store(true);
    gate->wait();
    return kOrigin;
  };
  auto watched = start_watched(std::move(setup));
  ASSERT_TRUE(watched.state);
  auto state = watched.state;

  // Written by the start thread and read here only after the join, so it needs no lock.
  brindle::Result<std::int64_t> id;
  std::thread start([&] { id = state->start_recording(std::nullopt); });
  ASSERT_TRUE(eventually([&] { return reached->load(); }));
  std::atomic<bool> delivered{false};
  std::thread change([&] {
    audio->notify_default_change(brindle::audio::DataFlow::Capture, brindle::audio::DeviceRole::Communications);
    delivered.store(true);
  });
  // Long enough for a callback that did not wait to set the flag.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(delivered.load()) << "the callback waits for the start";
  gate->open();
  start.join();
  change.join();
  ASSERT_OK(id);
  // One open comes from the start and one from the delayed change, so the change was applied to
  // the new recording and not dropped.
  EXPECT_TRUE(eventually([&] { return audio->opened_count("sim.mic") == 2; }));
  ASSERT_OK(state->stop_recording());
}

}  // namespace
