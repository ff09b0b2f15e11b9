// Recordings on the real sound server and display, with the real encoders and the build.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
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
  if (!listed) return -1;
  const std::string needle = "application.process.id = \"" + std::to_string(::getpid()) + "\"";
  int count = 0;
  for (auto at = listed->find(needle); at != std::string::npos; at = listed->find(needle, at + 1)) ++count;
  return count;
}

std::string probe_streams(const std::string& file) {
  return brindle_test::run_command("ffprobe -v error -show_entries stream=codec_name,channels -of csv=p=0 '" + file +
                                   "'")
      .value_or("");
}

TEST_F(LifecycleOnServices, WindowAndScreenRecordingsEndWithTheirDeliverables) {
  BRINDLE_REQUIRE_PULSE();
  BRINDLE_REQUIRE_X11();
  auto window = brindle_test::TestWindow::open(
      {.title = brindle_test::unique_window_title("lifecycle"), .width = 320, .height = 240, .x = 40, .y = 40});
  ASSERT_TRUE(window);
  ASSERT_TRUE(state_test::source_listed(window->id()));
  std::string screen;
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
    EXPECT_TRUE(eventually([] { return own_record_streams() == 2; }, 10s)) << own_record_streams();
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
      auto marks = brindle_test::run_command("sqlite3 '" + db_path().string() +
                                             "' 'SELECT count(*) FROM scene_marks WHERE recording_id = " +
                                             std::to_string(*id) + "'");
      ASSERT_TRUE(marks);
      EXPECT_GE(std::stoi(*marks), 1);
    }
    ASSERT_TRUE(eventually([&] { return doubles->send_count() == std::size_t(round); }, 120s));
    rec = row(*state, *id);
    EXPECT_EQ(rec.deliverable_path, app::deliverable_path_for(rec.mic_path, true));
    std::string streams = probe_streams(rec.deliverable_path.value_or(""));
    EXPECT_NE(streams.find("h264"), std::string::npos) << streams;
    EXPECT_NE(streams.find("aac,2"), std::string::npos) << streams;
    EXPECT_EQ(doubles->builds.load(), round);
    {
      std::lock_guard lock(doubles->mutex);
      EXPECT_TRUE(doubles->sends.back().deliverable_on_disk);
      EXPECT_EQ(doubles->sends.back().id, *id);
      ASSERT_EQ(doubles->analyses.size(), std::size_t(round));
      EXPECT_EQ(doubles->analyses.back().first, *id);
    }
    // The analysis double still holds its mark.
    EXPECT_FALSE(app::try_begin_job(state->analyses_in_flight, *id));
    doubles->release_analyses();
    EXPECT_TRUE(app::try_begin_job(state->analyses_in_flight, *id));
  }
}

}  // namespace
