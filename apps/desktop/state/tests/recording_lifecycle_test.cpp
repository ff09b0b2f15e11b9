/*
 * Runs whole recordings against simulated audio and video and checks what each start and stop
 * leaves behind: the database row, the current id, the files, the log lines and the follow-up
 * jobs. The fixture's doubles count builds, sends and analyses, and they are read under their
 * mutex because worker threads write to them. Failures are forced with SQLite triggers, refused
 * thread spawns and poisoned locks. Follow-ups outlive the stop, so their results are mostly
 * awaited with eventually.
 */
#include "brindle/app/recording_lifecycle.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "brindle/app/lifecycle_guard.hpp"
#include "brindle/app/panic.hpp"
#include "brindle/app/waveform_request.hpp"
#include "brindle/storage/scene_marks.hpp"
#include "brindle_test/eventually.hpp"
#include "brindle_test/stderr_capture.hpp"
#include "lifecycle_fixture.hpp"

namespace {

using namespace std::chrono_literals;
namespace app = brindle::app;
using brindle::app::CaptureRequest;
using brindle_test::eventually;
using state_test::exec_sql;
using state_test::LifecycleFixture;

// Returns what the shell command wrote to standard output. The exit status is dropped, so a
// command that failed looks like one that printed little or nothing; a caller must check the text
// itself.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  ::pclose(pipe);
  return out;
}

// Adds nothing to the fixture; it only gives these tests a suite name of their own.
struct RecordingLifecycle : LifecycleFixture {};

TEST(RecordingFiles, NamesFollowTheMicrophonePath) {
  EXPECT_EQ(app::video_path_for("/r/a_mic.ogg"), "/r/a_video.mp4");
  EXPECT_EQ(app::deliverable_path_for("/r/a_mic.ogg", true), "/r/a_deliverable.mp4");
  EXPECT_EQ(app::deliverable_path_for("/r/a_mic.ogg", false), "/r/a_deliverable.m4a");
  // Only a final "_mic.ogg" is taken off.
  EXPECT_EQ(app::video_path_for("/r/a.ogg"), "/r/a.ogg_video.mp4");
  // The suffix has to be at the very end. Here it sits before ".bak", so the whole path is kept as
  // the stem and "_video.mp4" is appended to it.
  EXPECT_EQ(app::video_path_for("/r/a_mic.ogg.bak"), "/r/a_mic.ogg.bak_video.mp4");
}

TEST_F(RecordingLifecycle, AudioOnlyKindsAndTitlesAreStoredAsGiven) {
  auto state = start_lifecycle();
  ASSERT_TRUE(state);
  struct Case {
    std::optional<CaptureRequest> request;
    std::string kind;
    std::optional<std::string> title;
    std::optional<std::string> video_error;
  };
  // Kinds are stored exactly as given and compared with case: "Screen" with a source id starts no
  // video and records no error, while "window" without an id records one. Titles lose the blanks
  // at both ends, so "\tA b\n" becomes "A b", and a title of blanks alone becomes null.
  const std::vector<Case> cases = {
      {std::nullopt, "none", std::nullopt, std::nullopt},
      {CaptureRequest{"none", "0x1", "  Call  "}, "none", "Call", std::nullopt},
      {CaptureRequest{"Screen", "0x1", "   "}, "Screen", std::nullopt, std::nullopt},
      {CaptureRequest{"", std::nullopt, "\tA b\n"}, "", "A b", std::nullopt},
      {CaptureRequest{"window", std::nullopt, std::nullopt}, "window", std::nullopt, "missing source_id for capture kind"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    auto id = state->start_recording(c.request);
    ASSERT_OK(id);
    // The id is published while the recording runs, and 0 stands for no recording, which the check
    // after the stop relies on.
    EXPECT_EQ(state->current_recording_id.load(), *id);
    ASSERT_OK(state->stop_recording());
    EXPECT_EQ(state->current_recording_id.load(), 0);
    auto rec = row(*state, *id);
    EXPECT_EQ(rec.capture_kind, c.kind);
    EXPECT_EQ(rec.window_title, c.title);
    EXPECT_EQ(rec.video_error, c.video_error);
    EXPECT_FALSE(rec.video_path);
    EXPECT_EQ(rec.status, brindle::storage::RecordingStatus::Finalized);
    EXPECT_EQ(rec.mode, "cloud");
    EXPECT_FALSE(rec.is_lesson);
  }
  // None of these rows has a video, so no build is started and the send has to come from the
  // delayed path.
  EXPECT_EQ(doubles->builds.load(), 0);
  // Every audio-only stop sends after its pause.
  EXPECT_TRUE(eventually([&] { return doubles->send_count() == cases.size(); }));
}

TEST_F(RecordingLifecycle, RefusalsLeaveTheRunningRecordingAlone) {
  auto state = start_lifecycle();
  ASSERT_TRUE(state);
  auto id = state->start_recording(CaptureRequest{"screen", "0x1", std::nullopt});
  ASSERT_OK(id);
  auto again = state->start_recording(std::nullopt);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().format_chain(), "already recording");
  {
    // The refusal is set while the first recording still runs. The next start then answers with
    // this text and not with "already recording", which shows that the login check comes before
    // the check for a running recording.
    std::lock_guard lock(doubles->mutex);
    doubles->login_refusal = "нужна регистрация — войдите через Telegram";
  }
  auto refused = state->start_recording(std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().format_chain(), "нужна регистрация — войдите через Telegram");
  EXPECT_EQ(state->current_recording_id.load(), *id);
  // A refused start must not insert a row; the single row belongs to the recording that is still
  // running.
  EXPECT_EQ(row_count(*state), 1u);
  ASSERT_OK(state->stop_recording());
  auto missing = state->stop_recording();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().format_chain(), "not recording");
}

TEST_F(RecordingLifecycle, AudioStartFailuresLeaveNoRowAndNoId) {
  auto state = start_lifecycle();
  ASSERT_TRUE(state);
  audio->set_connect_error("connection refused");
  auto no_server = state->start_recording(std::nullopt);
  ASSERT_FALSE(no_server);
  // Only the prefix is compared, since the rest of the chain is the text of the underlying
  // connection error.
  EXPECT_EQ(no_server.error().format_chain().rfind("sound server unavailable: ", 0), 0u)
      << no_server.error().format_chain();
  // Cleared so that the next start gets past the sound server and fails at the recordings folder.
  audio->set_connect_error(std::nullopt);

  // A regular file takes the place of the recordings folder, so making or opening anything beneath
  // it fails with "Not a directory". The parent is created first because fopen would not create
  // it.
  std::filesystem::create_directories(state->default_recordings_dir.parent_path());
  std::filesystem::remove_all(state->default_recordings_dir);
  { std::FILE* f = std::fopen(state->default_recordings_dir.c_str(), "w"); ASSERT_TRUE(f); std::fclose(f); }
  auto blocked = state->start_recording(std::nullopt);
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().format_chain().find("Not a directory"), std::string::npos)
      << blocked.error().format_chain();
  EXPECT_EQ(state->current_recording_id.load(), 0);
  EXPECT_EQ(row_count(*state), 0u);
}

TEST_F(RecordingLifecycle, StoreFailuresAtTheStartAreLoggedOrStoredAndTheStartGoesOn) {
  auto state = start_lifecycle();
  ASSERT_TRUE(state);
  // The trigger fires only for updates that name capture_kind, so the insert of the row still
  // succeeds. The start logs the failed update and goes on, and the row keeps "none" in place of
  // "weird".
  exec_sql(db_path(), "CREATE TRIGGER no_kind BEFORE UPDATE OF capture_kind ON recordings "
                      "BEGIN SELECT RAISE(ABORT, 'kind refused'); END;");
  brindle_test::StderrCapture log;
  auto id = state->start_recording(CaptureRequest{"weird", std::nullopt, std::nullopt});
  ASSERT_OK(id);
  ASSERT_OK(state->stop_recording());
  EXPECT_NE(log.take().find("brindle: failed to persist capture_kind for #" + std::to_string(*id) + ": "),
            std::string::npos);
  EXPECT_EQ(row(*state, *id).capture_kind, "none");
  exec_sql(db_path(), "DROP TRIGGER no_kind;");

  // A row gone right after its insert: the audio goes on without a video.
  exec_sql(db_path(), "CREATE TRIGGER vanish AFTER INSERT ON recordings BEGIN DELETE FROM recordings WHERE id = NEW.id; END;");
  auto gone = state->start_recording(CaptureRequest{"screen", "0x1", std::nullopt});
  ASSERT_OK(gone);
  {
    // The guard lives in its own block so that the slot is unlocked again before the stop below
    // needs it.
    auto slot = state->active_recording.lock();
    ASSERT_TRUE(slot && **slot);
    EXPECT_FALSE((**slot)->video);
  }
  exec_sql(db_path(), "DROP TRIGGER vanish;");
  (void)state->stop_recording();
  // The row no longer exists, so the result of the stop is not checked; what counts is that the id
  // is cleared and a new recording would be possible.
  EXPECT_EQ(state->current_recording_id.load(), 0);
}

// Follows a screen recording from start to send. The stop finalizes the row, one build writes the
// deliverable, and only then does the send run, while one analysis starts beside them and is held
// open by the double.
TEST_F(RecordingLifecycle, ScreenRecordingFinishesWithOneBuildThenTheSendAndOneAnalysis) {
  auto state = start_lifecycle();
  ASSERT_TRUE(state);
  auto id = state->start_recording(CaptureRequest{"screen", "0x1", std::nullopt});
  ASSERT_OK(id);
  std::this_thread::sleep_for(600ms);
  ASSERT_OK(state->stop_recording());
  EXPECT_EQ(state->current_recording_id.load(), 0);
  // The stop does not wait for the follow-ups: the analysis still holds its mark.
  EXPECT_TRUE(eventually([&] { return doubles->send_count() == 1; }, 60s));
  auto rec = row(*state, *id);
  EXPECT_EQ(rec.status, brindle::storage::RecordingStatus::Finalized);
  EXPECT_TRUE(rec.duration_ms);
  EXPECT_EQ(rec.capture_kind, "screen");
  ASSERT_TRUE(rec.video_path);
  EXPECT_EQ(*rec.video_path, app::video_path_for(rec.mic_path));
  EXPECT_EQ(rec.video_first_pts_ms, 1234);
  ASSERT_TRUE(rec.deliverable_path);
  EXPECT_EQ(*rec.deliverable_path, app::deliverable_path_for(rec.mic_path, true));
  EXPECT_EQ(doubles->builds.load(), 1);
  {
    std::lock_guard lock(doubles->mutex);
    // The double noted at the time of the send whether the file existed, so this proves the order
    // of build and send, which the counts alone would not.
    EXPECT_TRUE(doubles->sends[0].deliverable_on_disk);
    ASSERT_EQ(doubles->analyses.size(), 1u);
    EXPECT_EQ(doubles->analyses[0].first, *id);
    EXPECT_EQ(doubles->analyses[0].second, doubles->settings);
  }
  // Taking a mark fails while a job for the same id holds it. The analysis is still held back by
  // the double, so its mark cannot be taken until release_analyses.
  EXPECT_FALSE(app::try_begin_job(state->analyses_in_flight, *id));
  // Awaited, because the send is recorded while the build worker may still be finishing and
  // holding its mark.
  EXPECT_TRUE(eventually([&] { return app::try_begin_job(state->builds_in_flight, *id).has_value(); }));
  doubles->release_analyses();
  EXPECT_TRUE(app::try_begin_job(state->analyses_in_flight, *id));
  // ffprobe prints one line per stream with the codec and the channel count, so "aac,2" stands for
  // a stereo AAC stream.
  std::string streams = run("ffprobe -v error -show_entries stream=codec_name,channels -of csv=p=0 '" +
                            *rec.deliverable_path + "'");
  EXPECT_NE(streams.find("h264"), std::string::npos) << streams;
  EXPECT_NE(streams.find("aac,2"), std::string::npos) << streams;
}

TEST_F(RecordingLifecycle, FollowUpsInFlightOrWithoutCredentialsAreSkipped) {
  auto state = start_lifecycle();
  ASSERT_TRUE(state);
  struct Case {
    const char* name;
    std::string mode, url, token, deepgram, openai;
    std::optional<std::string> read_error;
    bool analysed;
  };
  // The mode is compared exactly. "account" depends on the server credentials, so own keys do not
  // help when the token is empty. "Account" with a capital falls under the rule for own keys, and
  // there the empty OpenAI key stops the analysis although url and token are set. A key of one
  // blank counts as present.
  const std::vector<Case> cases = {
      {"account", "account", "u", "t", "", "", std::nullopt, true},
      {"account without token", "account", "u", "", "d", "o", std::nullopt, false},
      {"Account needs both keys", "Account", "u", "t", "d", "", std::nullopt, false},
      {"own keys of blanks", "own", "", "", " ", " ", std::nullopt, true},
      {"settings unreadable", "account", "u", "t", "", "", "read failed", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(doubles->mutex);
      // Emptied for each case so that the count after the stop is that case's own, either 0 or 1.
      doubles->analyses.clear();
      doubles->settings.mode = c.mode;
      doubles->settings.server_url = c.url;
      doubles->settings.server_token = c.token;
      doubles->settings.deepgram_key = c.deepgram;
      doubles->settings.openai_key = c.openai;
      doubles->settings_error = c.read_error;
    }
    auto id = state->start_recording(std::nullopt);
    ASSERT_OK(id);
    ASSERT_OK(state->stop_recording());
    EXPECT_EQ(doubles->analysis_count(), c.analysed ? 1u : 0u);
    // Lets the held analysis end before the next case changes the shared settings.
    doubles->release_analyses();
  }

  // An analysis or a build already marked: the lines, and neither starts again.
  {
    std::lock_guard lock(doubles->mutex);
    // Account credentials that are enough for an analysis, so that only the mark taken below can
    // prevent it.
    doubles->settings = {"", "", "", "", "", "", "account", "u", "t"};
    doubles->settings_error.reset();
    doubles->analyses.clear();
  }
  auto id = state->start_recording(CaptureRequest{"screen", "0x1", std::nullopt});
  ASSERT_OK(id);
  // Both marks are taken between start and stop and kept in locals to the end of the test. The
  // stop then finds the two jobs already in flight, logs a line for each and starts neither.
  auto build_mark = app::try_begin_job(state->builds_in_flight, *id);
  auto analysis_mark = app::try_begin_job(state->analyses_in_flight, *id);
  brindle_test::StderrCapture log;
  ASSERT_OK(state->stop_recording());
  std::string lines = log.take();
  std::string n = std::to_string(*id);
  EXPECT_NE(lines.find("brindle: auto-build for #" + n + ": build already in progress, skipping"), std::string::npos);
  EXPECT_NE(lines.find("brindle: auto-trigger analysis for #" + n + ": analysis already in progress, skipping"),
            std::string::npos);
  EXPECT_EQ(doubles->builds.load(), 0);
  EXPECT_EQ(doubles->analysis_count(), 0u);
}

TEST_F(RecordingLifecycle, AVideoThatFailsAtOnceKeepsTheAudioAndSendsAfterThePause) {
  // The video source fails at its open step, while the audio is untouched and the start still
  // succeeds.
  brindle::video::SimSourceScript broken;
  broken.fail_step = brindle::video::SimFailStep::Open;
  broken.fail_text = "open refused";
  auto state = start_lifecycle(broken);
  ASSERT_TRUE(state);
  auto id = state->start_recording(CaptureRequest{"window", "0x1", std::nullopt});
  ASSERT_OK(id);
  // Gives the video time to fail on its own before the stop asks for its result.
  std::this_thread::sleep_for(200ms);
  // Taken before the stop, so the measured gap includes the stop itself as well as the pause
  // before the send.
  auto stopped_at = std::chrono::steady_clock::now();
  ASSERT_OK(state->stop_recording());
  ASSERT_TRUE(eventually([&] { return doubles->send_count() == 1; }));
  {
    std::lock_guard lock(doubles->mutex);
    EXPECT_GE(doubles->sends[0].at - stopped_at, 400ms);
  }
  auto rec = row(*state, *id);
  EXPECT_EQ(rec.status, brindle::storage::RecordingStatus::Finalized);
  EXPECT_FALSE(rec.video_path);
  ASSERT_TRUE(rec.video_error);
  EXPECT_NE(rec.video_error->find("open refused"), std::string::npos) << *rec.video_error;
  EXPECT_EQ(doubles->builds.load(), 0);
  EXPECT_EQ(doubles->analysis_count(), 1u);
  doubles->release_analyses();

  // A video recorder whose threads cannot start: the start's error on the row, no video.
  {
    // The start still succeeds, so the refused spawn falls on the video and not on the audio. The
    // block ends before the stop, whose follow-ups need to start threads of their own.
    brindle::ScopedSpawnFailure refuse(3, "no threads left");
    id = state->start_recording(CaptureRequest{"screen", "0x1", std::nullopt});
  }
  ASSERT_OK(id);
  ASSERT_OK(state->stop_recording());
  rec = row(*state, *id);
  EXPECT_EQ(rec.video_error, "failed to spawn thread: no threads left");
  EXPECT_FALSE(rec.video_path);
}

TEST_F(RecordingLifecycle, AFailingTrackEndsTheStopWithoutFollowUps) {
  auto state = start_lifecycle();
  ASSERT_TRUE(state);
  // Every fallback attempt to open the microphone reports this error, so the track keeps retrying
  // until it gives up.
  brindle::audio::SimAttempt dead;
  dead.open_error = "device gone";
  audio->set_fallback("sim.mic", dead);
  auto id = state->start_recording(CaptureRequest{"screen", "0x1", std::nullopt});
  ASSERT_OK(id);
  // The track gives up after its failure budget.
  ASSERT_TRUE(eventually([&] { return audio->opened_count("sim.mic") == 11; }));
  // The eleventh open has only been counted at this point; the pause lets the track end with its
  // error before the stop collects it.
  std::this_thread::sleep_for(400ms);
  auto stopped = state->stop_recording();
  ASSERT_FALSE(stopped);
  // Only the outermost text is compared; the chain beneath it carries the cause.
  EXPECT_EQ(stopped.error().outer(), "track pipeline failed");
  EXPECT_EQ(state->current_recording_id.load(), 0);
  auto rec = row(*state, *id);
  // The stop fails, yet it still closes the row, as Error, and stores what the video produced.
  // Without that the row would look like a running recording.
  EXPECT_EQ(rec.status, brindle::storage::RecordingStatus::Error);
  EXPECT_EQ(rec.video_first_pts_ms, 1234);
  EXPECT_TRUE(rec.video_path);
  // A send would come from another thread after a delay, so zero counts read straight after the
  // stop would prove nothing.
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(doubles->builds.load(), 0);
  EXPECT_EQ(doubles->send_count(), 0u);
  EXPECT_EQ(doubles->analysis_count(), 0u);
}

TEST_F(RecordingLifecycle, AFollowUpThatCannotStartFailsTheStopAfterTheRowIsFinal) {
  auto state = start_lifecycle();
  ASSERT_TRUE(state);
  auto id = state->start_recording(std::nullopt);
  ASSERT_OK(id);
  brindle::Status stopped;
  {
    // The first thread the stop tries to start is the one for the delayed send. Its failure
    // becomes the result of the stop, although the row is already Finalized and the id cleared, so
    // a failed stop does not mean that the recording is lost.
    brindle::ScopedSpawnFailure refuse(1, "no threads left");
    stopped = state->stop_recording();
  }
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().format_chain(), "failed to spawn delayed auto-send thread: no threads left");
  EXPECT_EQ(state->current_recording_id.load(), 0);
  EXPECT_EQ(row(*state, *id).status, brindle::storage::RecordingStatus::Finalized);
  // The stop returns at the failed send thread and does not get as far as the analysis.
  EXPECT_EQ(doubles->analysis_count(), 0u);
}

TEST_F(RecordingLifecycle, AnInternalFailureAfterTheAudioStartFinishesTheRecording) {
  auto state = start_lifecycle();
  ASSERT_TRUE(state);
  // Poisoning the application handle makes the start panic once the audio is running and the row
  // exists. The start has to finish that recording on its way out, or the row and the current id
  // would stay as if it still ran.
  state_test::poison(state->app_handle);
  EXPECT_THROW((void)state->start_recording(CaptureRequest{"screen", "0x1", std::nullopt}), app::Panic);
  EXPECT_EQ(state->current_recording_id.load(), 0);
  auto rows = brindle::storage::list_recording_rows(*state->storage);
  ASSERT_TRUE(rows && rows->size() == 1);
  EXPECT_EQ((*rows)[0].status, brindle::storage::RecordingStatus::Finalized);
  // The panic unwound through the held slot, which stays poisoned, and empty.
  EXPECT_TRUE(state->active_recording.is_poisoned());
  EXPECT_FALSE(*state->active_recording.lock_ignoring_poison());
}

// Calls the worker directly, without a stop or an in-flight mark, to separate its outcomes. A row
// that is missing or cannot be loaded ends it with no send; once a row is loaded, the send runs
// even if the build or the path update failed.
TEST_F(RecordingLifecycle, TheBuildWorkerOnItsOwn) {
  auto state = start_lifecycle();
  ASSERT_TRUE(state);
  auto sends = [&] { return doubles->send_count(); };
  auto send = state->services.auto_send_to_self;

  brindle_test::StderrCapture log;
  app::build_deliverable_worker(state->storage, 999, send);
  EXPECT_NE(log.peek().find("brindle: deliverable build #999: row vanished"), std::string::npos);
  EXPECT_EQ(sends(), 0u);

  // An audio-only row gives an .m4a; a failing path write is logged and the send still runs.
  auto id = state->start_recording(std::nullopt);
  ASSERT_OK(id);
  std::this_thread::sleep_for(300ms);
  {
    // Refuses the first follow-up thread of the stop, so no send or analysis from it mixes with
    // the counts below. That makes the stop return an error, which is ignored on purpose.
    brindle::ScopedSpawnFailure no_follow_up(1, "later");
    (void)state->stop_recording();
  }
  exec_sql(db_path(), "CREATE TRIGGER no_path BEFORE UPDATE OF deliverable_path ON recordings "
                      "BEGIN SELECT RAISE(ABORT, 'path refused'); END;");
  app::build_deliverable_worker(state->storage, *id, send);
  std::string n = std::to_string(*id);
  EXPECT_NE(log.peek().find("brindle: deliverable build #" + n + ": built but failed to persist path: "),
            std::string::npos);
  // The file is there even though the update of its path was refused: the build comes first and is
  // not undone.
  EXPECT_TRUE(std::filesystem::exists(app::deliverable_path_for(row(*state, *id).mic_path, false)));
  EXPECT_EQ(sends(), 1u);

  // A video that is not there: the build's error, and the send all the same.
  exec_sql(db_path(), "UPDATE recordings SET video_path = '/nonexistent/v.mp4' WHERE id = " + n + ";");
  app::build_deliverable_worker(state->storage, *id, send);
  EXPECT_NE(log.peek().find("brindle: deliverable build #" + n + ": "), std::string::npos);
  EXPECT_EQ(sends(), 2u);

  // A one-byte blob in place of the text timestamp makes reading the row fail, which differs from
  // finding no row. The send count therefore stays at 2.
  exec_sql(db_path(), "UPDATE recordings SET started_at_utc = x'00' WHERE id = " + n + ";");
  app::build_deliverable_worker(state->storage, *id, send);
  EXPECT_NE(log.take().find("brindle: deliverable build #" + n + ": failed to load row: "), std::string::npos);
  EXPECT_EQ(sends(), 2u);
}

TEST_F(RecordingLifecycle, CallbackStoreFailuresAreLogged) {
  auto state = start_lifecycle();
  ASSERT_TRUE(state);
  auto id = state->start_recording(std::nullopt);
  ASSERT_OK(id);
  ASSERT_OK(state->stop_recording());
  // The triggers are created after the stop, so the recording's own writes are not refused and the
  // log captured below holds only the three calls that follow.
  exec_sql(db_path(), "CREATE TRIGGER no_video BEFORE UPDATE OF video_error ON recordings "
                      "BEGIN SELECT RAISE(ABORT, 'video refused'); END;"
                      "CREATE TRIGGER no_mark BEFORE INSERT ON scene_marks BEGIN SELECT RAISE(ABORT, 'mark refused'); END;");
  brindle_test::StderrCapture log;
  app::persist_video_error(*state->storage, *id, "x");
  // Both callbacks are built for one recording id and called at once here. They have no error
  // result to hand back, so a refused write shows up only in the log.
  app::immediate_video_error_callback(state->storage, *id)("y");
  app::scene_mark_callback(state->storage, *id)(1500);
  std::string lines = log.take();
  std::string n = std::to_string(*id);
  EXPECT_NE(lines.find("brindle: failed to persist video_error for #" + n + ": "), std::string::npos) << lines;
  EXPECT_NE(lines.find("brindle: failed to persist immediate video_error for #" + n + ": "), std::string::npos);
  EXPECT_NE(lines.find("brindle: failed to add scene mark for #" + n + ": "), std::string::npos);
}

TEST_F(RecordingLifecycle, AStartStopsAComputingWaveformWithoutWaitingForIt) {
  auto state = start_lifecycle();
  ASSERT_TRUE(state);
  auto id = state->start_recording(std::nullopt);
  ASSERT_OK(id);
  ASSERT_OK(state->stop_recording());
  // Shared with the request thread through the lambda's references, so that thread must be joined
  // before these locals go out of scope.
  std::atomic<bool> computing{false}, saw_cancel{false};
  state_test::Latch finish;
  // Replaces the real waveform computation. It spins until the shared generation differs from the
  // request's own number, which is how a request learns that it was cancelled, and then blocks on
  // the latch.
  auto compute = [&](brindle::storage::Storage&, std::int64_t, std::string_view, std::uint32_t,
                     const std::atomic<std::uint64_t>& generation,
                     std::uint64_t own) -> brindle::Result<std::vector<float>> {
    computing.store(true);
    while (generation.load() == own) std::this_thread::sleep_for(1ms);
    saw_cancel.store(true);
    finish.wait();
    return brindle::fail("waveform request cancelled");
  };
  brindle::Result<std::vector<float>> bars;
  std::thread request([&] { bars = app::run_waveform_request(*state, *id, "mic", 16, 7, compute); });
  ASSERT_TRUE(eventually([&] { return computing.load(); }));
  // The guarded body is used because it is the one that moves the waveform generation. The latch
  // is still closed here, so a start that waited for the computation to end would hang the test.
  auto next = app::start_recording_body(*state, std::nullopt);
  ASSERT_OK(next);
  EXPECT_TRUE(eventually([&] { return saw_cancel.load(); }));
  finish.open();
  // The thread writes bars, so the result may be read only after the join.
  request.join();
  ASSERT_FALSE(bars);
  EXPECT_NE(bars.error().format_chain().find("waveform request cancelled"), std::string::npos);
  ASSERT_OK(state->stop_recording());
}

TEST_F(RecordingLifecycle, GuardedBodies) {
  auto state = start_lifecycle();
  ASSERT_TRUE(state);
  // Two starts at once: the second waits, then finds the first recording.
  brindle::Result<std::int64_t> first, second;
  std::thread a([&] { first = app::start_recording_body(*state, std::nullopt); });
  std::thread b([&] { second = app::start_recording_body(*state, std::nullopt); });
  a.join();
  b.join();
  // Exactly one start may succeed. Either thread can win the lock, so the loser is picked
  // afterwards and its error checked.
  EXPECT_NE(first.has_value(), second.has_value());
  EXPECT_EQ((first ? second : first).error().format_chain(), "already recording");
  EXPECT_EQ(row_count(*state), 1u);

  // A start refused by the start itself has moved the waveform generation.
  auto generation = state->waveform_generation->load();
  EXPECT_FALSE(app::start_recording_body(*state, std::nullopt));
  // The generation moves before the start looks for a running recording, so even a start that ends
  // in "already recording" cancels a waveform computation.
  EXPECT_EQ(state->waveform_generation->load(), generation + 1);
  ASSERT_OK(app::stop_recording_body(*state));
  EXPECT_EQ(app::stop_recording_body(*state).error().format_chain(), "not recording");

  // Refused by the guard: nothing moved.
  state->exiting.store(true);
  generation = state->waveform_generation->load();
  EXPECT_EQ(app::start_recording_body(*state, std::nullopt).error().format_chain(), "application is exiting");
  EXPECT_EQ(state->waveform_generation->load(), generation);
  // The exit flag holds back starts only. The stop passes the guard and gives its own answer, so a
  // recording can still be ended while the application exits.
  EXPECT_EQ(app::stop_recording_body(*state).error().format_chain(), "not recording");
  state->exiting.store(false);

  // An exception inside a guarded body poisons every later one.
  state_test::poison(state->active_recording);
  EXPECT_THROW((void)app::stop_recording_body(*state), app::Panic);
  // These two return an error and do not throw: the guard finds its own lock poisoned before the
  // body reaches the slot.
  EXPECT_EQ(app::stop_recording_body(*state).error().format_chain(), "recording lifecycle lock poisoned");
  EXPECT_EQ(app::start_recording_body(*state, std::nullopt).error().format_chain(), "recording lifecycle lock poisoned");
}

}  // namespace

namespace {

// For /proc/self/fd the count includes the descriptor the iterator itself holds open. It is there
// on every call, so two counts can still be compared.
std::size_t entries(const char* folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

// Counts direct children, one output line per process id, with the header suppressed by "pid=".
// The shell started for this very command is among them each time, so only a difference between
// two counts has a meaning.
std::size_t children() {
  auto listed = run("ps -o pid= --ppid " + std::to_string(::getpid()));
  return std::size_t(std::count(listed.begin(), listed.end(), '\n'));
}

// Takes a baseline after one warm-up round and compares it with the state after fifty more. The
// counts cover the whole process, so anything else that started threads or opened files meanwhile
// would disturb them.
TEST_F(RecordingLifecycle, RepeatedRecordingsLeaveNoThreadsFilesOrChildrenBehind) {
  brindle::video::SimSourceScript script;
  script.period_ns = 33'000'000;
  script.periodic_count = 5;
  auto state = start_lifecycle(script);
  ASSERT_TRUE(state);
  {
    std::lock_guard lock(doubles->mutex);
    doubles->settings.server_token.clear();  // no analysis: nothing holds a mark
  }
  // One round first, so that what lives for the whole process already exists.
  auto warm = state->start_recording(CaptureRequest{"screen", "0x1", std::nullopt});
  ASSERT_OK(warm);
  ASSERT_OK(state->stop_recording());
  ASSERT_TRUE(eventually([&] { return doubles->send_count() == 1; }, 60s));
  std::this_thread::sleep_for(200ms);
  // Read after the warm-up's send and a short pause; threads still ending at this point would
  // raise the baseline and could hide a leak.
  const std::size_t threads = entries("/proc/self/task");
  const std::size_t fds = entries("/proc/self/fd");
  const std::size_t kids = children();

  constexpr int kRounds = 50;
  for (int i = 0; i < kRounds; ++i) {
    // Odd rounds record the screen and even ones audio only, so both ways of finishing are
    // repeated 25 times each.
    auto id = state->start_recording(CaptureRequest{i % 2 ? "screen" : "none", "0x1", std::nullopt});
    ASSERT_OK(id);
    std::this_thread::sleep_for(20ms);
    ASSERT_OK(state->stop_recording());
  }
  // Each round sends once, whether after a build or after the pause, which gives 50 + 1 = 51 with
  // the warm-up.
  ASSERT_TRUE(eventually([&] { return doubles->send_count() == kRounds + 1; }, 120s));
  // Awaited, since a worker thread may outlive the send it made. Fewer threads than before are
  // fine, more are a leak.
  EXPECT_TRUE(eventually([&] { return entries("/proc/self/task") <= threads; }, 20s))
      << entries("/proc/self/task") << " threads, " << threads << " before";
  EXPECT_EQ(entries("/proc/self/fd"), fds);
  EXPECT_EQ(children(), kids);
  // The 25 odd rounds and the warm-up each build once: 50 / 2 + 1 = 26.
  EXPECT_EQ(doubles->builds.load(), kRounds / 2 + 1);
}

}  // namespace
