// Recordings on the real sound server and display, with the real encoders and the build.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "brindle/app/recording_lifecycle.hpp"
#include "brindle/app/testing/recording_app_handle.hpp"
#include "brindle/video/sources.hpp"
#include "brindle_test/eventually.hpp"
#include "brindle_test/pulse_fixture.hpp"
#include "brindle_test/services.hpp"
#include "brindle_test/test_window.hpp"
#include "display_sources.hpp"
#include "lifecycle_fixture.hpp"

namespace {

using namespace std::chrono_literals;
namespace app = brindle::app;
using brindle::app::CaptureRequest;
using brindle_test::eventually;

// A state on the real engines. start_real takes the fixture's setup and clears the simulated audio
// backend, the video seams and the fixed clock, while the doubles for login, settings, analysis
// and sending stay in place. A failed start marks the test failed and gives null, so callers must
// assert the pointer before using it.
struct LifecycleOnServices : state_test::LifecycleFixture {
  std::shared_ptr<app::AppState> start_real() {
    auto setup = lifecycle_setup();
    setup.audio_backend = nullptr;
    setup.seams.video = {};
    setup.seams.recording_clock = nullptr;
    auto state = app::AppState::init(data, std::move(setup));
    EXPECT_TRUE(state) << state.error().format_chain();
    return state ? *state : nullptr;
  }
};

// Record streams of this process the server lists.
int own_record_streams() {
  auto listed = brindle_test::run_command("pactl list source-outputs");
  // -1 keeps a failed listing apart from "no streams"; a poll for two streams simply tries again.
  if (!listed) return -1;
  // The closing quote belongs to the needle: without it process 123 would also match a stream of
  // process 1234.
  const std::string needle = "application.process.id = \"" + std::to_string(::getpid()) + "\"";
  int count = 0;
  for (auto at = listed->find(needle); at != std::string::npos; at = listed->find(needle, at + 1)) ++count;
  return count;
}

// One line per stream, the codec first and then the channel count where there is one, such as
// "aac,2" for stereo sound. A failed command gives an empty string, in which the caller's searches
// find nothing, so the test fails there.
std::string probe_streams(const std::string& file) {
  return brindle_test::run_command("ffprobe -v error -show_entries stream=codec_name,channels -of csv=p=0 '" + file +
                                   "'")
      .value_or("");
}

// Records a window and then a screen in one state, following both from the start through the stop,
// the build and the send to the analysis. The doubles gather across rounds, so the expected counts
// equal the round number: one send after the window, two after the screen.
TEST_F(LifecycleOnServices, WindowAndScreenRecordingsEndWithTheirDeliverables) {
  BRINDLE_REQUIRE_PULSE();
  BRINDLE_REQUIRE_X11();
  auto window = brindle_test::TestWindow::open(
      {.title = brindle_test::unique_window_title("lifecycle"), .width = 320, .height = 240, .x = 40, .y = 40});
  ASSERT_TRUE(window);
  ASSERT_TRUE(state_test::source_listed(window->id()));
  std::string screen;
  // With several screens the last one listed is taken; an empty id means there was none.
  for (const auto& s : brindle::video::list_sources())
    if (s.kind == brindle::video::CaptureSourceKind::Screen) screen = s.id;
  ASSERT_FALSE(screen.empty());

  auto state = start_real();
  ASSERT_TRUE(state);
  auto handle = std::make_shared<app::testing::RecordingAppHandle>();
  state->set_app_handle(handle);

  struct Case {
    std::string kind, source;
  };
  int round = 0;
  for (const Case& c : {Case{"window", window->id()}, Case{"screen", screen}}) {
    SCOPED_TRACE(c.kind);
    ++round;
    // A preview and a meter running before the start are gone before the recorder opens its streams.
    ASSERT_OK(state->start_preview(c.source));
    ASSERT_OK(state->start_mic_level());
    auto id = state->start_recording(CaptureRequest{c.kind, c.source, "Звонок"});
    ASSERT_OK(id);
    EXPECT_EQ(state->current_recording_id.load(), *id);
    EXPECT_FALSE(*state->preview_session.lock_ignoring_poison());
    EXPECT_FALSE(*state->mic_level_session.lock_ignoring_poison());
    // One stream for each of the two sound tracks. The count must be exactly two, so a stream left
    // over from the meter would keep this from passing.
    EXPECT_TRUE(eventually([] { return own_record_streams() == 2; }, 10s)) << own_record_streams();
    // Twelve changes 300 ms apart keep the recording going for about 3.6 s, above the 2000 ms
    // checked below, and give the window round the picture changes its scene marks come from.
    for (int i = 0; i < 12; ++i) {
      window->toggle();
      std::this_thread::sleep_for(300ms);
    }
    ASSERT_OK(state->stop_recording());
    EXPECT_EQ(state->current_recording_id.load(), 0);

    auto rec = row(*state, *id);
    EXPECT_EQ(rec.status, brindle::storage::RecordingStatus::Finalized);
    EXPECT_GT(rec.duration_ms.value_or(0), 2000);
    EXPECT_EQ(rec.capture_kind, c.kind);
    EXPECT_EQ(rec.window_title, "Звонок");
    EXPECT_EQ(rec.video_path, app::video_path_for(rec.mic_path));
    EXPECT_FALSE(rec.video_error) << *rec.video_error;
    EXPECT_TRUE(rec.video_first_pts_ms);
    if (c.kind == "window") {
      // Counted through the sqlite3 tool on the database file itself, while the state is still
      // open.
      auto marks = brindle_test::run_command("sqlite3 '" + db_path().string() +
                                             "' 'SELECT count(*) FROM scene_marks WHERE recording_id = " +
                                             std::to_string(*id) + "'");
      ASSERT_TRUE(marks);
      EXPECT_GE(std::stoi(*marks), 1);
    }
    // The send is the last step after the build, so waiting for it covers the real encoding too,
    // hence the long limit.
    ASSERT_TRUE(eventually([&] { return doubles->send_count() == std::size_t(round); }, 120s));
    // Read again, because the row fetched right after the stop can be older than the build's
    // result.
    rec = row(*state, *id);
    EXPECT_EQ(rec.deliverable_path, app::deliverable_path_for(rec.mic_path, true));
    std::string streams = probe_streams(rec.deliverable_path.value_or(""));
    EXPECT_NE(streams.find("h264"), std::string::npos) << streams;
    EXPECT_NE(streams.find("aac,2"), std::string::npos) << streams;
    EXPECT_EQ(doubles->builds.load(), round);
    {
      // The doubles are filled from other threads, so they are read under their mutex. The scope
      // has to end before release_analyses, which locks the same mutex and would otherwise block
      // on its own thread.
      std::lock_guard lock(doubles->mutex);
      EXPECT_TRUE(doubles->sends.back().deliverable_on_disk);
      EXPECT_EQ(doubles->sends.back().id, *id);
      ASSERT_EQ(doubles->analyses.size(), std::size_t(round));
      EXPECT_EQ(doubles->analyses.back().first, *id);
    }
    // The analysis double still holds its mark.
    EXPECT_FALSE(app::try_begin_job(state->analyses_in_flight, *id));
    // Dropping the held guard clears the id's in-flight mark, so the attempt that failed just
    // above now succeeds.
    doubles->release_analyses();
    EXPECT_TRUE(app::try_begin_job(state->analyses_in_flight, *id));
  }
}


// A file that does not exist reads as empty text; the wait for "ready" relies on that.
std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The recording process of the crash case: records the window $BRINDLE_CRASH_WINDOW into the data
// folder $BRINDLE_CRASH_DATA until it is killed.
TEST_F(LifecycleOnServices, DISABLED_RecordUntilKilled) {
  const char* folder = std::getenv("BRINDLE_CRASH_DATA");
  const char* window = std::getenv("BRINDLE_CRASH_WINDOW");
  // Run without the two variables, the test fails here and records nothing.
  ASSERT_TRUE(folder && window);
  // Replaces the fixture's own folder, so that this process writes where its parent will look.
  data = folder;
  auto state = start_real();
  ASSERT_TRUE(state);
  auto id = state->start_recording(CaptureRequest{"window", window, std::nullopt});
  {
    // The temporary stream closes at the end of the statement, which puts the text on disk before
    // the endless wait. A failed start writes its error instead of "ok", so the parent can show
    // the reason rather than time out.
    std::ofstream(data / "ready") << (id ? "ok" : id.error().format_chain());
  }
  ASSERT_OK(id);
  // pause returns after a handled signal, hence the loop.
  for (;;) ::pause();
}

// The parent starts a recorder process, lets it record, kills it without warning and then opens a
// state on the same folder, where the interrupted recording must be adopted as an error with its
// files still readable.
TEST_F(LifecycleOnServices, AKilledRecordingIsRecoveredWithItsVideoAtTheNextStart) {
  BRINDLE_REQUIRE_PULSE();
  BRINDLE_REQUIRE_X11();
  auto window = brindle_test::TestWindow::open(
      {.title = brindle_test::unique_window_title("crash"), .width = 320, .height = 240, .x = 60, .y = 60});
  ASSERT_TRUE(window);
  ASSERT_TRUE(state_test::source_listed(window->id()));
  std::filesystem::create_directories(data);
  // A process of its own: the sound library refuses to work in a forked copy of one that used it.
  pid_t child = ::fork();
  // The child replaces itself with this same test binary, filtered to the one disabled test. If
  // that fails it leaves through _exit, which skips the exit handlers copied from the parent.
  if (child == 0) {
    ::setenv("BRINDLE_CRASH_DATA", data.c_str(), 1);
    ::setenv("BRINDLE_CRASH_WINDOW", window->id().c_str(), 1);
    ::execl("/proc/self/exe", "recorder", "--gtest_also_run_disabled_tests",
            "--gtest_filter=LifecycleOnServices.DISABLED_RecordUntilKilled", nullptr);
    ::_exit(127);
  }
  // A failed assertion returns from the test early; this still kills and collects the recorder.
  // Values of zero or below are skipped because kill would take them as a group of processes, not
  // one.
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (pid <= 0) return;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reaper{child};
  ASSERT_TRUE(eventually([&] { return !read_text(data / "ready").empty(); }, 30s));
  ASSERT_EQ(read_text(data / "ready"), "ok");
  // Twenty changes 500 ms apart make about 10 s. Losing at most the last five seconds leaves about
  // 5 s, so the limits of 4.5 and 4.0 below have some slack.
  for (int i = 0; i < 20; ++i) {
    window->toggle();
    std::this_thread::sleep_for(500ms);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // Once collected, the number may be given to another process, so the reaper must not signal it
  // again.
  reaper.pid = 0;

  auto setup = lifecycle_setup();
  setup.seams.maintenance = nullptr;  // the real one: adoption, then retention
  setup.seams.video = {};
  auto state = app::AppState::init(data, std::move(setup));
  ASSERT_OK(state);
  auto rows = brindle::storage::list_recording_rows(*(*state)->storage);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  const auto& rec = rows->front();
  EXPECT_EQ(rec.status, brindle::storage::RecordingStatus::Error);
  EXPECT_EQ(rec.error, "interrupted");
  EXPECT_EQ(rec.video_path, app::video_path_for(rec.mic_path));
  EXPECT_EQ(rec.video_error, "interrupted");
  // Each file reads up to its last flush, five seconds apart at most.
  for (const auto& track : {rec.mic_path, rec.sys_path}) {
    // Without its end page opusinfo warns and fails, but still reads what was flushed.
    auto info = brindle_test::run_command("opusinfo '" + track + "' 2>&1; true");
    ASSERT_TRUE(info) << track;
    auto at = info->find("Playback length: ");
    ASSERT_NE(at, std::string::npos) << *info;
    int minutes = 0;
    double seconds = 0;
    // Both numbers must be read: "1m:02.50s" gives 1 and 2.5, which makes 62.5 seconds.
    ASSERT_EQ(std::sscanf(info->c_str() + at, "Playback length: %dm:%lfs", &minutes, &seconds), 2) << *info;
    EXPECT_GE(minutes * 60 + seconds, 4.5) << *info;
  }
  auto duration = brindle_test::run_command("ffprobe -v error -show_entries format=duration -of csv=p=0 '" +
                                            rec.video_path.value_or("") + "'");
  ASSERT_TRUE(duration);
  // atof turns unreadable output into 0, which fails the check instead of passing it.
  EXPECT_GE(std::atof(duration->c_str()), 4.0) << *duration;
}

}  // namespace

