/*
 * Exercises thumbnail capture, in which a worker thread takes the snapshot while the caller waits
 * for it up to a time limit. Each source id is reserved in a shared ThumbnailSet for as long as
 * its worker lives, even after the caller has given up, and that set enforces both one capture per
 * source and the overall limit of four. Most tests pass their own set and a fake snapshot through
 * ThumbnailSeams; the last one captures a real X11 window.
 */
#include "brindle/app/thumbnails.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "brindle/encoding.hpp"
#include "brindle/thread.hpp"
#include "brindle_test/eventually.hpp"
#include "brindle_test/services.hpp"
#include "brindle_test/stderr_capture.hpp"
#include "brindle_test/test_window.hpp"
#include "display_sources.hpp"
#include "jpeg_decode.hpp"
#include "state_fixture.hpp"

namespace brindle::app {
namespace {

using namespace std::chrono_literals;
using brindle_test::eventually;
using state_test::Latch;

std::size_t ids_in(const std::shared_ptr<ThumbnailSet>& set) { return (*set->lock_ignoring_poison()).size(); }

// Threads of this process by their (shortened) name.
int threads_named(const std::string& name) {
  int n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    // Linux keeps at most 15 characters of a thread name, so "thumbnail-capture" shows up here as
    // "thumbnail-captu". A thread that ends between the listing and the read yields no line and is
    // not counted.
    if (std::getline(comm, line) && line == name) ++n;
  }
  return n;
}

// A snapshot that hangs until the latch opens, then gives three bytes.
SnapshotFunction hanging_snapshot(const std::shared_ptr<Latch>& latch) {
  // The latch is captured as a shared_ptr because the worker can outlive the call that started it
  // and still needs the latch then.
  return [latch](std::string_view, std::uint32_t) -> Result<video::JpegFrame> {
    latch->wait();
    return video::JpegFrame{{1, 2, 3}, 3, 1};
  };
}

TEST(Thumbnails, TheResultIsTheBase64OfTheJpegBytesAloneOrTheSnapshotsErrorText) {
  auto set = make_thumbnail_set();
  std::uint32_t asked_width = 0;
  auto ok = capture_thumbnail_with_timeout("0x1", 256, {set, [&](std::string_view id, std::uint32_t max_w) {
    EXPECT_EQ(id, "0x1");
    asked_width = max_w;
    return Result<video::JpegFrame>(video::JpegFrame{{0xff, 0xd8, 0xff, 0xd9}, 640, 360});
  }});
  ASSERT_TRUE(ok) << ok.error().format_chain();
  EXPECT_EQ(*ok, "/9j/2Q==");  // padded, no size, no "data:" prefix
  EXPECT_EQ(asked_width, 256u);
  auto failed = capture_thumbnail_with_timeout("0x2", 256, {set, [](std::string_view, std::uint32_t) {
    return Result<video::JpegFrame>(fail(Error("xcb_get_image").context("превью недоступно")));
  }});
  EXPECT_EQ(failed.error().format_chain(), "превью недоступно: xcb_get_image");
  // The answer can arrive before the worker has released its slot, so the set is polled instead of
  // being checked once.
  EXPECT_TRUE(eventually([&] { return ids_in(set) == 0; }));
}

TEST(Thumbnails, FourHangingCapturesTimeOutTheFifthIsRefusedAndSourcesStayReservedUntilTheirWorkersEnd) {
  auto set = make_thumbnail_set();
  auto latch = std::make_shared<Latch>();
  const ThumbnailSeams hanging{set, hanging_snapshot(latch)};  // the real 2 seconds
  std::vector<std::future<Result<std::string>>> waiting;
  for (std::string id : {"0xa", "0xb", "0xc", "0xd"})
    waiting.push_back(std::async(std::launch::async, [=] { return capture_thumbnail_with_timeout(id, 256, hanging); }));
  // All four workers must be running before the fifth request is made; otherwise it might get a
  // free slot and hang instead of being refused.
  ASSERT_TRUE(eventually([&] { return threads_named("thumbnail-captu") == 4; }));
  EXPECT_EQ(ids_in(set), 4u);

  // Answered at once, while the four still wait; the per-source test comes before the limit.
  EXPECT_EQ(capture_thumbnail_with_timeout("0xe", 256, hanging).error().format_chain(),
            "too many outstanding thumbnail captures");
  // The set is full at this point as well, yet the answer names the source, which proves the order
  // of the two checks.
  EXPECT_EQ(capture_thumbnail_with_timeout("0xa", 256, hanging).error().format_chain(),
            "thumbnail capture is already running for this source");
  // A zero wait only polls: none of the four has reached its limit yet, so both refusals came
  // without waiting for a slot.
  for (auto& w : waiting) EXPECT_EQ(w.wait_for(0s), std::future_status::timeout);

  for (auto& w : waiting) EXPECT_EQ(w.get().error().format_chain(), "thumbnail capture timed out");
  // Timed out, but the workers live on with their slots.
  EXPECT_EQ(threads_named("thumbnail-captu"), 4);
  // A timeout answers the caller but does not end the worker, so a retry for the same source is
  // still refused. This keeps hanging captures from piling up.
  EXPECT_EQ(capture_thumbnail_with_timeout("0xb", 256, hanging).error().format_chain(),
            "thumbnail capture is already running for this source");

  latch->open();  // the late pictures are dropped with nobody waiting
  // Waits for the threads as well as for the ids, since a worker removes its id shortly before its
  // thread is gone.
  ASSERT_TRUE(eventually([&] { return ids_in(set) == 0 && threads_named("thumbnail-captu") == 0; }));
  // The latch stays open, so the same snapshot function now returns at once; its bytes 1, 2, 3
  // encode to "AQID".
  auto again = capture_thumbnail_with_timeout("0xb", 256, hanging);
  ASSERT_TRUE(again) << again.error().format_chain();
  EXPECT_EQ(*again, "AQID");
}

TEST(Thumbnails, ASlowCaptureTimesOutAtTheLimitGivenAndKeepsItsSlotTillItEnds) {
  auto set = make_thumbnail_set();
  auto latch = std::make_shared<Latch>();
  // The third seam is the time limit, shortened here from two seconds to 50 ms.
  const ThumbnailSeams quick{set, hanging_snapshot(latch), 50ms};
  EXPECT_EQ(capture_thumbnail_with_timeout("0x7", 256, quick).error().format_chain(), "thumbnail capture timed out");
  EXPECT_EQ(capture_thumbnail_with_timeout("0x7", 256, quick).error().format_chain(),
            "thumbnail capture is already running for this source");
  latch->open();
  ASSERT_TRUE(eventually([&] { return ids_in(set) == 0; }));
  EXPECT_EQ(capture_thumbnail_with_timeout("0x7", 256, quick).value(), "AQID");
}

TEST(Thumbnails, AThrowingSnapshotOrAThreadThatCannotStartFailsAndFreesTheSlot) {
  auto set = make_thumbnail_set();
  brindle_test::StderrCapture err;
  auto thrown = capture_thumbnail_with_timeout("0x3", 256, {set, [](std::string_view, std::uint32_t) -> Result<video::JpegFrame> {
    throw std::runtime_error("window vanished mid-copy");
  }});
  // The caller gets a general text only; the exception's own message goes to stderr through the
  // worker thread's panic line.
  EXPECT_EQ(thrown.error().format_chain(), "thumbnail capture worker failed");
  // The thread's line follows its unwinding, which already closed the channel.
  const std::string line = "brindle: thread thumbnail-capture panicked: window vanished mid-copy\n";
  // The slot and the stderr line are both awaited, because either may come later than the answer.
  EXPECT_TRUE(eventually([&] { return ids_in(set) == 0 && err.peek() == line; }));
  EXPECT_EQ(err.take(), line);

  ScopedSpawnFailure no_threads(1, "Resource temporarily unavailable (os error 11)");
  auto unstarted = capture_thumbnail_with_timeout("0x3", 256, {set, hanging_snapshot(std::make_shared<Latch>())});
  EXPECT_EQ(unstarted.error().format_chain(),
            "failed to start thumbnail capture: Resource temporarily unavailable (os error 11)");
  // Checked without polling: no worker exists that could free the slot later, so the failed call
  // itself must have left none behind.
  EXPECT_EQ(ids_in(set), 0u);
}

TEST(Thumbnails, APoisonedSetRefusesAndASlotReleasedIntoItLeavesItAlone) {
  auto set = make_thumbnail_set();
  // The slot is taken while the set is still healthy, so that its release can be tried after the
  // poisoning.
  auto held = reserve_thumbnail_slot("0x9", set);
  ASSERT_TRUE(held);
  state_test::poison(*set);
  int snapshots = 0;
  auto refused = capture_thumbnail_with_timeout("0x8", 256, {set, [&](std::string_view, std::uint32_t) {
    ++snapshots;
    return Result<video::JpegFrame>(video::JpegFrame{});
  }});
  EXPECT_EQ(refused.error().format_chain(), "thumbnail capture lock poisoned");
  // The refusal comes before any snapshot is taken.
  EXPECT_EQ(snapshots, 0);
  brindle_test::StderrCapture err;
  { auto released = std::move(*held); }
  EXPECT_EQ(err.take(), "");
  EXPECT_TRUE(set->is_poisoned());
  // The id stays in the set: releasing a slot into a poisoned set neither removes it nor complains
  // on stderr.
  EXPECT_EQ(*set->lock_ignoring_poison(), (std::set<std::string>{"0x9"}));
}

using ThumbnailsAndLifecycle = state_test::StateFixture;

TEST_F(ThumbnailsAndLifecycle, RunWhileTheLifecycleLockIsHeldElsewhereAndAfterExitingIsSet) {
  auto state = start();
  ASSERT_TRUE(state);
  Latch taken, done;
  // The lock is held by another thread for the whole capture. If capturing needed the lifecycle
  // lock, the call below could not deliver its picture.
  std::thread holder([&] {
    auto lock = state->recording_lifecycle.lock();
    taken.open();
    done.wait();
  });
  // Makes sure the lock is really held before the capture starts.
  taken.wait();
  state->exiting = true;
  auto set = make_thumbnail_set();
  auto shot = capture_thumbnail_with_timeout("0x1", 256, {set, [](std::string_view, std::uint32_t) {
    return Result<video::JpegFrame>(video::JpegFrame{{7}, 1, 1});
  }});
  done.open();
  holder.join();
  EXPECT_EQ(shot.value(), "Bw==");
}

TEST(ThumbnailsOnTheDisplay, AWindowGivesAJpegOfItsColourAndAClosedOneTheSnapshotsError) {
  BRINDLE_REQUIRE_X11();
  auto win = brindle_test::TestWindow::open(
      {.title = brindle_test::unique_window_title("thumbnail"), .width = 400, .height = 300, .x = 40, .y = 60,
       .pattern = "solid:2080E0"});
  // The window must appear among the listed sources first, or the capture could fail just because
  // it came too early.
  ASSERT_TRUE(win && state_test::source_listed(win->id()));
  // Called without seams, the capture uses the real snapshot and the shared set that
  // thumbnail_in_flight() returns.
  auto shot = capture_thumbnail_with_timeout(win->id(), 256);
  ASSERT_TRUE(shot) << shot.error().format_chain();
  EXPECT_FALSE(shot->starts_with("data:"));
  auto bytes = base64_decode(*shot);
  ASSERT_TRUE(bytes);
  auto picture = brindle_video_test::decode_jpeg({*bytes, 0, 0}, brindle_video_test::JpegPixels::Rgb);
  EXPECT_EQ(picture.width, 256);
  // The aspect ratio is kept: 400x300 scaled to a width of 256 gives 300 * 256 / 400 = 192 rows.
  EXPECT_EQ(picture.height, 192);
  // Offset of the middle pixel's red byte, at three bytes a pixel: (96 * 256 + 128) * 3 = 74112.
  // The tolerance of 12 below allows for JPEG loss.
  const std::size_t centre = (std::size_t(picture.height / 2) * picture.width + picture.width / 2) * 3;
  EXPECT_NEAR(picture.pixels[centre], 0x20, 12);
  EXPECT_NEAR(picture.pixels[centre + 1], 0x80, 12);
  EXPECT_NEAR(picture.pixels[centre + 2], 0xE0, 12);

  // The id is copied before the window is destroyed, as it is still needed for the lookup that
  // must fail.
  const std::string gone = win->id();
  ASSERT_TRUE(win->destroy_window());
  // The worker gives up its slot just after it answered.
  ASSERT_TRUE(eventually([&] { return !(*thumbnail_in_flight()->lock_ignoring_poison()).contains(gone); }));
  auto closed = capture_thumbnail_with_timeout(gone, 256);
  EXPECT_EQ(closed.error().format_chain(), "capture source not found: " + gone);
  win->close();
}

}  // namespace
}  // namespace brindle::app
