// A real recording: a window of another process on the test display, captured through X11.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "brindle/clock.hpp"
#include "brindle/video/recorder.hpp"
#include "brindle/video/sources.hpp"
#include "brindle_test/eventually.hpp"
#include "brindle_test/services.hpp"
#include "brindle_test/temp_dir.hpp"
#include "brindle_test/test_window.hpp"
#include "media_probe.hpp"

namespace brindle::video {
namespace {

using namespace std::chrono_literals;
using brindle_test::eventually;
using brindle_video_test::count_boxes;
using brindle_video_test::first_frame_rgb;
using brindle_video_test::packet_times;
using brindle_video_test::probe_video;

// Quarters in the order top-left, top-right, bottom-left, bottom-right.
constexpr const char* kQuad = "quad:ff0000,00ff00,0000ff,ffffff";

TEST(VideoRecorderX11, RecordsAWindowAndMarksItsSceneChanges) {
  BRINDLE_REQUIRE_X11();
  brindle_test::TestWindowOptions o;
  o.title = brindle_test::unique_window_title("video recording");
  o.width = 320;
  o.height = 240;
  o.pattern = kQuad;
  std::string why;
  auto window = brindle_test::TestWindow::open(o, &why);
  ASSERT_TRUE(window) << why;

  brindle_test::TempDir dir;
  const auto out = dir / "x11_video.mp4";
  const auto copy = dir / "x11_copy.mp4";
  // Guards `scenes` and `errors`, which the recorder's callbacks fill while the test thread is
  // waiting and counting.
  std::mutex m;
  std::vector<std::uint64_t> scenes;
  std::vector<std::string> errors;
  auto marks = [&] {
    std::lock_guard l(m);
    return scenes.size();
  };
  // The common zero point: scene marks are compared with milliseconds since this moment, and the
  // first frame's time is counted from it too.
  const std::int64_t start_ref = qpc_now_ns();
  auto rec = VideoRecorder::start(
      window->id(), out, start_ref,
      [&](std::uint64_t ms) {
        std::lock_guard l(m);
        scenes.push_back(ms);
      },
      [&](std::string e) {
        std::lock_guard l(m);
        errors.push_back(std::move(e));
      });
  ASSERT_TRUE(rec);

  // A "moof" box begins a fragment of a fragmented MP4. Once one is there, the copy is taken
  // mid-recording, and it is probed at the end to show that an unfinished file can be read.
  ASSERT_TRUE(eventually([&] { return count_boxes(out, "moof") >= 1; }));
  std::filesystem::copy_file(out, copy);
  std::this_thread::sleep_for(1200ms);
  // A window's first composited frames may still be blank, which can count as a change once.
  const std::size_t settled = marks();
  ASSERT_LE(settled, 1u);

  auto since_start_ms = [&] { return static_cast<std::uint64_t>((qpc_now_ns() - start_ref) / 1'000'000); };
  // Read before the pattern is switched, so the mark for that change can't be earlier than this
  // value.
  const std::uint64_t first_switch = since_start_ms();
  ASSERT_TRUE(window->set_pattern("solid:000000"));
  // The first mark must arrive before switching back. If both switches fell between two checks,
  // the picture would look unchanged and no mark would come.
  ASSERT_TRUE(eventually([&] { return marks() == settled + 1; }));
  const std::uint64_t second_switch = since_start_ms();
  ASSERT_TRUE(window->set_pattern(kQuad));
  ASSERT_TRUE(eventually([&] { return marks() == settled + 2; }));
  std::this_thread::sleep_for(300ms);
  const std::int64_t stop_at = qpc_now_ns();
  VideoOutcome outcome = std::move(*rec).stop();

  EXPECT_EQ(outcome.error, std::nullopt);
  EXPECT_TRUE(errors.empty());
  ASSERT_EQ(scenes.size(), settled + 2);
  const std::uint64_t a = scenes[settled], b = scenes[settled + 1];
  EXPECT_GE(a, first_switch);
  EXPECT_GE(b, second_switch);
  EXPECT_GT(b - a, 999u);  // checks are more than a second of frame time apart

  auto p = probe_video(out);
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.codec_name, "h264");
  EXPECT_EQ(p.width, 320);
  EXPECT_EQ(p.height, 240);
  EXPECT_EQ(p.frames, static_cast<std::int64_t>(outcome.frames));
  ASSERT_TRUE(outcome.first_pts);
  // Clock values are in nanoseconds and first_pts is in 100-ns units, hence the two divisors. With
  // 4 s from start to stop and a first_pts of 2,000,000 (0.2 s), the file should last about 3.8 s.
  const double recorded = (stop_at - start_ref) / 1e9 - *outcome.first_pts / 1e7;
  EXPECT_NEAR(p.duration, recorded, 0.5);
  // The file's own timeline starts at zero however late the first frame came.
  EXPECT_DOUBLE_EQ(p.start_time, 0.0);

  // The window's pattern is in the picture: red top-left, white bottom-right.
  auto rgb = first_frame_rgb(out, 0.8);
  ASSERT_EQ(rgb.size(), 320u * 240 * 3);
  // Pixels (80, 60) and (240, 180) are the centres of the top-left and bottom-right quarters at
  // three bytes per pixel. The limits are loose because encoding shifts colours a little.
  const std::uint8_t* tl = &rgb[(60 * 320 + 80) * 3];
  const std::uint8_t* br = &rgb[(180 * 320 + 240) * 3];
  EXPECT_GT(tl[0], 200);
  EXPECT_LT(tl[1], 60);
  EXPECT_LT(tl[2], 60);
  EXPECT_GT(br[0], 200);
  EXPECT_GT(br[1], 200);
  EXPECT_GT(br[2], 200);

  auto mid = probe_video(copy);
  ASSERT_EQ(mid.error, "");
  EXPECT_GE(mid.frames, 1);
}

TEST(VideoRecorderX11, RecordsAMovingWindowAtThirtyFramesASecond) {
  BRINDLE_REQUIRE_X11();
  std::string why;
  auto window = brindle_test::TestWindow::open(
      {.title = brindle_test::unique_window_title("video frame rate"), .width = 320, .height = 240, .animate = true},
      &why);
  ASSERT_TRUE(window) << why;
  // Recording starts right after this, so the window must already be in the source list.
  ASSERT_TRUE(eventually([&] { return resolve_source(window->id()).has_value(); }));

  brindle_test::TempDir dir;
  const auto out = dir / "moving_video.mp4";
  const std::int64_t start_ref = qpc_now_ns();
  auto rec = VideoRecorder::start(window->id(), out, start_ref, [](std::uint64_t) {}, [](std::string) {});
  ASSERT_TRUE(rec);
  std::this_thread::sleep_for(5s);
  const std::int64_t stop_at = qpc_now_ns();
  VideoOutcome outcome = std::move(*rec).stop();
  ASSERT_EQ(outcome.error, std::nullopt);
  ASSERT_TRUE(outcome.first_pts);

  // Time before the first frame is left out, so a slow start doesn't lower the rate. Over 5 s of
  // captured time, 28 a second means at least 140 frames.
  const double captured_s = (stop_at - start_ref) / 1e9 - *outcome.first_pts / 1e7;
  EXPECT_GE(outcome.frames / captured_s, 28.0) << outcome.frames << " frames in " << captured_s << " s";
  auto p = probe_video(out);
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.frames, static_cast<std::int64_t>(outcome.frames));
  // Stored in order, each at least two display ticks after the one before.
  const std::vector<double> times = packet_times(out);
  ASSERT_EQ(times.size(), outcome.frames);
  // Thirty frames a second puts them 0.03333 s apart; the limit is slightly lower to leave room
  // for rounding in the stored times.
  for (std::size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 0.0333) << i;
}

}  // namespace
}  // namespace brindle::video
