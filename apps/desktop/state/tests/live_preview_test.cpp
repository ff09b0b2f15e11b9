/*
 * Checks the live pictures sent to the interface, both the idle preview of a source and the
 * preview a recording makes itself. Pictures arrive as "video-preview" events in a recording
 * handle; the tests decode them and compare the centre with the colour a window was painted in. To
 * show that a preview has ended, they note the number of events, wait, and expect the same number.
 * The recording's preview runs on simulated video, the idle one on real windows.
 */
#include "brindle/app/live_preview.hpp"

#include <gtest/gtest.h>

#include <array>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "brindle/app/app_state.hpp"
#include "brindle/app/panic.hpp"
#include "brindle/app/testing/recording_app_handle.hpp"
#include "brindle/clock.hpp"
#include "brindle/encoding.hpp"
#include "brindle/thread.hpp"
#include "brindle/video/sim_frame_source.hpp"
#include "brindle_test/eventually.hpp"
#include "brindle_test/services.hpp"
#include "brindle_test/stderr_capture.hpp"
#include "brindle_test/test_window.hpp"
#include "display_sources.hpp"
#include "jpeg_decode.hpp"
#include "state_slots.hpp"
#include "state_fixture.hpp"

namespace brindle::app {
namespace {

using state_test::preview_in_slot;

using namespace std::chrono_literals;
using brindle_test::eventually;
using testing::RecordingAppHandle;

// Plain ints, so that a difference between two channels can go below zero before abs.
struct Colour {
  int r, g, b;
};
// The same values as the hex patterns the windows are painted with, such as D02020 for red; change
// them together.
constexpr Colour kRed{0xD0, 0x20, 0x20}, kBlue{0x20, 0x40, 0xD0}, kGreen{0x20, 0xC0, 0x40};

// JPEG shifts colours a little, so each channel may be off by 24. The three colours stay far
// apart: red and blue differ by 176 in the red channel, blue and green by 128 in the green one.
bool near(const std::array<int, 3>& seen, Colour c) {
  return std::abs(seen[0] - c.r) <= 24 && std::abs(seen[1] - c.g) <= 24 && std::abs(seen[2] - c.b) <= 24;
}

// One "video-preview" payload read back: the record's fields and the decoded picture.
struct Preview {
  std::uint32_t width = 0, height = 0;  // as the event says
  int decoded_width = 0, decoded_height = 0;
  std::array<int, 3> centre{};
};

// Problems mark the test failed but still return a record, with zeros for what could not be read.
// The size stated in the event and the size of the decoded picture are kept apart so that tests
// can compare them.
Preview read_preview(const std::string& payload) {
  auto json = nlohmann::json::parse(payload);
  // Exactly these three fields, so a field added to the event fails here.
  EXPECT_EQ(json.size(), 3u);
  auto bytes = base64_decode(json.at("jpeg_b64").get<std::string>());
  EXPECT_TRUE(bytes);
  Preview p{json.at("width").get<std::uint32_t>(), json.at("height").get<std::uint32_t>()};
  if (!bytes) return p;
  auto picture = brindle_video_test::decode_jpeg({*bytes, 0, 0}, brindle_video_test::JpegPixels::Rgb);
  p.decoded_width = picture.width;
  p.decoded_height = picture.height;
  // Offset of the middle pixel at three bytes a pixel: for 320 by 200 it is (100 * 320 + 160) * 3
  // = 96,480.
  const std::size_t at = (std::size_t(picture.height / 2) * picture.width + picture.width / 2) * 3;
  // An empty or short picture leaves the centre black, which is near none of the test colours.
  if (at + 2 < picture.pixels.size()) p.centre = {picture.pixels[at], picture.pixels[at + 1], picture.pixels[at + 2]};
  return p;
}

// `first` counts from the handle's first preview event, so a count noted earlier skips what had
// arrived by then. At or past the end the result is empty.
std::vector<Preview> previews_from(const RecordingAppHandle& handle, std::size_t first) {
  std::vector<Preview> out;
  auto payloads = handle.payloads("video-preview");
  for (std::size_t i = first; i < payloads.size(); ++i) out.push_back(read_preview(payloads[i]));
  return out;
}

TEST(PreviewEvents, AFrameBecomesAPreviewFrameAndARefusalIsLoggedOnly) {
  auto handle = std::make_shared<RecordingAppHandle>();
  auto emit = preview_frame_callback(handle);
  emit(video::JpegFrame{{0xff, 0xd8, 0xff, 0xd9}, 640, 360});
  EXPECT_EQ(handle->events(), (std::vector<testing::RecordedEvent>{
                                  {"video-preview", R"({"jpeg_b64":"/9j/2Q==","width":640,"height":360})"}}));

  // The refusal stays in force for both emits below, so two log lines are expected.
  handle->refuse_with("webview gone");
  brindle_test::StderrCapture err;
  emit(video::JpegFrame{{1}, 1, 1});
  emit(video::JpegFrame{{2}, 1, 1});  // the preview goes on after a refusal
  EXPECT_EQ(err.take(), "brindle: failed to emit video-preview event: webview gone\n"
                        "brindle: failed to emit video-preview event: webview gone\n");

  // Without a handle the callback discards the frame.
  auto discard = preview_frame_callback(nullptr);
  ASSERT_TRUE(discard);
  discard(video::JpegFrame{{3}, 1, 1});
  // Still the one event from the start: neither the refused frames nor the discarded one were
  // added.
  EXPECT_EQ(handle->events().size(), 1u);
}

// A video recorder on a simulated screen at real time, its preview emitting "video-preview".
struct SimVideo {
  std::shared_ptr<video::SimCapturePlatform> platform;
  std::optional<video::VideoRecorder> recorder;
};

// Frames come at the pace of a clock, one every 40 ms or 25 a second, so a test can wait for them
// and notice when they stop. If the recorder cannot start, the test is marked failed and
// `recorder` stays empty, which the caller has to check.
SimVideo sim_video(const std::filesystem::path& out, std::shared_ptr<AppHandle> handle) {
  video::SimSourceScript script;
  script.real_time = true;
  script.period_ns = 40'000'000;
  SimVideo v{std::make_shared<video::SimCapturePlatform>(script), std::nullopt};
  video::VideoSeams seams;
  seams.platform = v.platform;
  auto rec = video::VideoRecorder::start("0x1", out, qpc_now_ns(), {}, {}, preview_frame_callback(std::move(handle)),
                                         seams);
  EXPECT_TRUE(rec) << rec.error().format_chain();
  if (rec) v.recorder.emplace(std::move(*rec));
  return v;
}

using RecordingPreviewSwitch = state_test::StateFixture;

TEST_F(RecordingPreviewSwitch, TurnsTheRecordingsPreviewOffAndOnAndIsHarmlessWithoutAVideo) {
  auto state = start();
  ASSERT_TRUE(state);
  // Nothing recording, then an audio-only recording: nothing to switch, nothing fails.
  state->set_recording_preview_enabled(false);
  ASSERT_TRUE(state_test::place_recording(*state));
  state->set_recording_preview_enabled(false);
  state->set_recording_preview_enabled(true);
  // Clears the slot, so that the recording with a video can be placed below.
  state_test::finish_placed_recording(*state);

  auto handle = std::make_shared<RecordingAppHandle>();
  auto video = sim_video(dir / "switch_video.mp4", handle);
  ASSERT_TRUE(video.recorder);
  // The recorder moves into the state, so from here on it is reached through the state alone.
  ASSERT_TRUE(state_test::place_recording(*state, std::move(video.recorder)));
  // Shows that the preview was running before the switch; otherwise silence afterwards would prove
  // nothing.
  ASSERT_TRUE(handle->wait_for("video-preview", 2, 20s));

  state->set_recording_preview_enabled(false);
  std::this_thread::sleep_for(300ms);  // a picture already being encoded may still arrive
  // Counted after the pause, so a late picture is not taken for a preview still running. The 500
  // ms that follow would bring about a dozen source frames.
  const std::size_t off = handle->payloads("video-preview").size();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(handle->payloads("video-preview").size(), off);

  state->set_recording_preview_enabled(true);
  // Two more than the count at the switch, so older pictures cannot satisfy the wait.
  EXPECT_TRUE(handle->wait_for("video-preview", off + 2, 20s));
  state_test::finish_placed_recording(*state);
}

using PreviewSlots = state_test::StateFixture;

// Each poisoned lock fails the call that meets it: an error where the call has a result.
TEST_F(PreviewSlots, APoisonedLockIsAnInternalFailureOfTheCallThatMeetsIt) {
  using state_test::poison;
  {
    // A new state for each lock, since a poisoned lock stays poisoned and would hide the next
    // case.
    auto state = start();
    ASSERT_TRUE(state);
    poison(state->app_handle);
    EXPECT_EQ(state->start_preview("0x1").error().format_chain(), "app_handle lock poisoned");
  }
  {
    auto state = start();
    ASSERT_TRUE(state);
    poison(state->active_recording);
    EXPECT_EQ(state->start_preview("0x1").error().format_chain(), "active_recording lock poisoned");
    // This call has no result to carry an error, so the failure comes out as an exception.
    EXPECT_THROW(state->set_recording_preview_enabled(true), Panic);
  }
  {
    auto state = start();
    ASSERT_TRUE(state);
    poison(state->preview_session);
    EXPECT_EQ(state->start_preview("0x1").error().format_chain(), "preview_session lock poisoned");
    // Caught by hand because EXPECT_THROW would check the type but not the message.
    try {
      state->stop_preview();
      ADD_FAILURE() << "no panic";
    } catch (const Panic& p) {
      EXPECT_STREQ(p.what(), "preview_session lock poisoned");
    }
  }
}

// A window of one colour, given as six hex digits. Null when it cannot be opened or does not show
// up among the sources, since a preview could not be asked for by its id. `x` lets two windows
// stand side by side without covering each other.
std::unique_ptr<brindle_test::TestWindow> solid_window(const std::string& rrggbb, int x, int width = 320) {
  auto win = brindle_test::TestWindow::open({.title = brindle_test::unique_window_title("preview"),
                                             .width = width, .height = 200, .x = x, .y = 80,
                                             .pattern = "solid:" + rrggbb});
  if (win && !state_test::source_listed(win->id())) return nullptr;
  return win;
}

// The newest of the pictures from `first` on shows `colour`, sooner or later.
bool comes_to_show(const RecordingAppHandle& handle, std::size_t first, Colour colour) {
  return eventually([&] {
    auto shown = previews_from(handle, first);
    // The newest picture alone decides, as earlier ones may still show the window before it was
    // painted. No pictures yet counts as not shown, and the poll goes on.
    return !shown.empty() && near(shown.back().centre, colour);
  });
}

using IdlePreview = state_test::StateFixture;

TEST_F(IdlePreview, EmitsPicturesOfTheSourceUntilStopReturns) {
  BRINDLE_REQUIRE_X11();
  auto state = start();
  ASSERT_TRUE(state);
  auto handle = std::make_shared<RecordingAppHandle>();
  state->set_app_handle(handle);
  // 1000 pixels wide, to go over the preview's limit of 768.
  auto wide = solid_window("D02020", 100, 1000);
  ASSERT_TRUE(wide);
  ASSERT_TRUE(state->start_preview(wide->id()));
  ASSERT_TRUE(handle->wait_for("video-preview", 3, 20s));
  // Wider than the preview's 768: scaled down, the record's size that of the picture.
  for (const Preview& p : previews_from(*handle, 0)) {
    EXPECT_EQ(p.width, 768u);
    EXPECT_EQ(p.decoded_width, 768);
    EXPECT_EQ(int(p.height), p.decoded_height);
    EXPECT_TRUE(near(p.centre, kRed)) << p.centre[0] << "," << p.centre[1] << "," << p.centre[2];
  }
  state->stop_preview();
  EXPECT_FALSE(preview_in_slot(*state));
  // Counted at once, without the settling pause the recording's switch needs: when stop_preview
  // returns, no picture may still be on its way.
  const std::size_t stopped = handle->payloads("video-preview").size();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(handle->payloads("video-preview").size(), stopped);
  state->stop_preview();  // nothing running
  wide->close();
}

TEST_F(IdlePreview, ARestartStopsTheOldPreviewFirstAndAFailedOneLeavesNone) {
  BRINDLE_REQUIRE_X11();
  auto state = start();
  ASSERT_TRUE(state);
  auto handle = std::make_shared<RecordingAppHandle>();
  state->set_app_handle(handle);
  auto red = solid_window("D02020", 60);
  auto blue = solid_window("2040D0", 420);
  ASSERT_TRUE(red && blue);

  // Restarts the preview on `id` and checks that the old colour is gone and the new one arrives. A
  // failed assertion in here leaves just the lambda; the test itself goes on.
  auto shows_after_restart = [&](const std::string& id, Colour old_colour, Colour new_colour) {
    ASSERT_TRUE(state->start_preview(id));
    // Taken after the start has returned. The old preview must have ended by then, so a single
    // later picture in the old colour is a failure.
    const std::size_t from = handle->payloads("video-preview").size();
    EXPECT_TRUE(comes_to_show(*handle, from, new_colour));
    for (const Preview& p : previews_from(*handle, from)) {
      EXPECT_FALSE(near(p.centre, old_colour));
      // Narrower than 768, so the picture keeps the window's width and is not enlarged.
      EXPECT_EQ(p.width, 320u);
      EXPECT_EQ(int(p.height), p.decoded_height);
    }
  };
  ASSERT_TRUE(state->start_preview(red->id()));
  ASSERT_TRUE(comes_to_show(*handle, 0, kRed));
  shows_after_restart(blue->id(), kRed, kBlue);
  // The same source again, repainted meanwhile.
  ASSERT_TRUE(blue->set_pattern("solid:20C040"));
  // The source id is the same as before, so the colour is what tells a picture of the old preview
  // from one of the new.
  shows_after_restart(blue->id(), kBlue, kGreen);

  {
    // The second thread of the new preview cannot start: the old preview is gone all the same.
    ScopedSpawnFailure no_threads(2, "Resource temporarily unavailable (os error 11)");
    auto failed = state->start_preview(red->id());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().format_chain(), "failed to spawn thread: Resource temporarily unavailable (os error 11)");
  }
  // The slot is empty, and the steady count below shows that the old preview has really stopped
  // and was not merely taken out of the slot.
  EXPECT_FALSE(preview_in_slot(*state));
  const std::size_t after_failure = handle->payloads("video-preview").size();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(handle->payloads("video-preview").size(), after_failure);
  red->close();
  blue->close();
}

// Three cases in a row on one state, each starting from what the last one left: a preview without
// a handle, one of an unknown source, and a start refused during a recording.
TEST_F(IdlePreview, BadSourcesNoHandleAndARecordingInTheSlot) {
  BRINDLE_REQUIRE_X11();
  auto state = start();
  ASSERT_TRUE(state);
  auto win = solid_window("2040D0", 800);
  ASSERT_TRUE(win);

  // Before the handle is stored: it runs, and its pictures go nowhere.
  auto late = std::make_shared<RecordingAppHandle>();
  ASSERT_TRUE(state->start_preview(win->id()));
  EXPECT_TRUE(preview_in_slot(*state));
  std::this_thread::sleep_for(500ms);
  // A preview keeps to the handle that was stored when it started; one stored later gets nothing
  // from it.
  state->set_app_handle(late);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(late->events().empty());

  // An id that names nothing is accepted and never gives a picture.
  ASSERT_TRUE(state->start_preview("0xZZ"));
  EXPECT_TRUE(preview_in_slot(*state));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(late->events().empty());

  // During a recording its own preview is used: refused, the running one left alone.
  ASSERT_TRUE(state_test::place_recording(*state));
  auto refused = state->start_preview(win->id());
  EXPECT_EQ(refused.error().format_chain(), "идёт запись — используется её собственное превью");
  // The preview still in the slot is the one for the unknown id: the refusal comes before the
  // running preview is stopped, unlike the failed thread start in the test above.
  EXPECT_TRUE(preview_in_slot(*state));
  EXPECT_TRUE(late->events().empty());
  state_test::finish_placed_recording(*state);
  state->stop_preview();
  EXPECT_FALSE(preview_in_slot(*state));
  win->close();
}

}  // namespace
}  // namespace brindle::app
