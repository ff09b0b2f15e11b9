/*
 * Drives the idle preview at two levels. The loop is fed queued frames with chosen timestamps and
 * a stub encoder, so spacing, endings and failure handling come out the same on each run. The
 * session runs on its own threads against a simulated capture platform in real time, so those
 * tests wait for conditions and guard shared state with a mutex or atomics. Frames carry their
 * number in the red byte, which lets a test read from the delivered pictures which frames were
 * taken.
 */
#include "brindle/video/idle_preview.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "brindle/video/sim_frame_source.hpp"
#include "brindle_test/eventually.hpp"
#include "media_probe.hpp"

namespace brindle::video {
namespace {

using brindle_test::eventually;
using brindle_video_test::solid_bgra;

// Nanoseconds in a millisecond, the unit of the frame timestamps here.
constexpr std::int64_t kMs = 1'000'000;

// Frames every 33 ms from an arbitrary clock reading, numbered in their red byte.
CaptureReceiver queued_frames(int count, std::optional<CaptureMsg> last = std::nullopt) {
  // All messages are queued before the loop starts reading, and the results of try_send are
  // ignored, so the capacity must stay above the number of messages a test asks for.
  auto [tx, rx] = make_channel<CaptureMsg>(4096);
  // The number is cast to one byte, so frames can be told apart only up to a count of 256.
  for (int k = 0; k < count; ++k)
    tx.try_send(CaptureMsg::make_frame(
        CapturedFrame{solid_bgra(32, 18, 0, 0, static_cast<std::uint8_t>(k)), 32, 18, 777'000 * kMs + k * 33 * kMs}));
  if (last) tx.try_send(std::move(*last));
  // The sender ends with this function, so nothing more can arrive after the queued messages. The
  // move is spelled out because a structured binding is not moved implicitly on return.
  return std::move(rx);
}

// Stub encoder whose picture is a single byte, the red value of the first pixel, and so the
// frame's number. It also checks the width limit and quality that the loop passes; these are
// EXPECT and not ASSERT because the lambda returns a value.
JpegEncoder numbering_jpeg() {
  return [](std::span<const std::uint8_t> bgra, std::uint32_t w, std::uint32_t h, std::uint32_t max_w,
            std::uint8_t q) -> Result<JpegFrame> {
    EXPECT_EQ(max_w, 768u);
    EXPECT_EQ(q, 70);
    return JpegFrame{{bgra[2]}, w, h};
  };
}

TEST(IdlePreviewLoop, TakesEveryThirdFrameAtThirtyThreeMilliseconds) {
  std::vector<int> pictures;
  idle_preview_loop(queued_frames(10), [&](JpegFrame f) { pictures.push_back(f.bytes[0]); }, numbering_jpeg());
  EXPECT_EQ(pictures, (std::vector<int>{0, 3, 6, 9}));  // 0, 99, 198, 297 ms after the first
}

TEST(IdlePreviewLoop, EndsSilentlyAtTheCapturesLastMessage) {
  // Both endings, a closed source and a capture error, must give the same result: the pictures due
  // so far and nothing on stderr. Of four frames at 0, 33, 66 and 99 ms, numbers 0 and 3 are due.
  for (auto last : {CaptureMsg::make_source_closed(), CaptureMsg::make_err("capture source not found: 0x5")}) {
    std::vector<int> pictures;
    testing::internal::CaptureStderr();
    idle_preview_loop(queued_frames(4, last), [&](JpegFrame f) { pictures.push_back(f.bytes[0]); },
                      numbering_jpeg());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(pictures, (std::vector<int>{0, 3}));
  }
}

TEST(IdlePreviewLoop, FailingEncoderAndPanickingCallbackDoNotEndTheSession) {
  int calls = 0;
  JpegEncoder broken = [&](std::span<const std::uint8_t>, std::uint32_t, std::uint32_t, std::uint32_t,
                           std::uint8_t) -> Result<JpegFrame> {
    ++calls;
    return fail("JPEG encode: broken");
  };
  testing::internal::CaptureStderr();
  idle_preview_loop(queued_frames(10), [](JpegFrame) {}, broken);
  // One summary line for the whole session, not one for each failed frame.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "video-engine: idle preview session skipped 4 frame(s) -- JPEG encode failed, degrading gracefully "
            "instead of ending the session\n");
  EXPECT_EQ(calls, 4);  // a failed frame still counts for the spacing

  int delivered = 0;
  testing::internal::CaptureStderr();
  // Frames 0 and 3 are due, and the callback throws on both. The second delivery shows that the
  // loop went on after the first exception.
  idle_preview_loop(queued_frames(4), [&](JpegFrame) {
    ++delivered;
    throw std::runtime_error("ui gone");
  }, numbering_jpeg());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "video-engine: preview on_frame callback panicked\nvideo-engine: preview on_frame callback panicked\n");
  EXPECT_EQ(delivered, 2);
}

SimSourceScript real_time_frames(std::uint32_t width, std::uint32_t height) {
  SimSourceScript s;
  s.real_time = true;
  // 40 ms between frames, 25 a second.
  s.period_ns = 40'000'000;
  s.periodic_width = width;
  s.periodic_height = height;
  return s;
}

TEST(IdlePreviewSession, DeliversFittedJpegsUntilStopReturns) {
  struct Case {
    std::uint32_t source_width, source_height, width, height;
  };
  // The first source is wider than 768 and shrinks in proportion: 1080 × 768 / 1920 = 432. The
  // second already fits and keeps its size.
  for (const Case& c : {Case{1920, 1080, 768, 432}, Case{500, 300, 500, 300}}) {
    VideoSeams seams;
    seams.platform = std::make_shared<SimCapturePlatform>(real_time_frames(c.source_width, c.source_height));
    std::mutex m;
    std::vector<JpegFrame> pictures;
    std::atomic<bool> stopped{false}, late{false};
    auto session = IdlePreviewSession::start(
        "0x1",
        [&](JpegFrame f) {
          // The flag is set only after stop() has returned, so a callback that sees it ran too
          // late.
          if (stopped) late = true;
          std::lock_guard l(m);
          pictures.push_back(std::move(f));
        },
        seams);
    ASSERT_TRUE(session);
    ASSERT_TRUE(eventually([&] {
      std::lock_guard l(m);
      return pictures.size() >= 3;
    }));
    std::move(*session).stop();
    stopped = true;
    // Longer than two frame periods, enough time for a session that is still running to deliver
    // again.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(late);
    std::lock_guard l(m);
    EXPECT_EQ(pictures[0].width, c.width);
    EXPECT_EQ(pictures[0].height, c.height);
    EXPECT_EQ(pictures[0].bytes.at(0), 0xFF);  // a JPEG file: SOI marker
    EXPECT_EQ(pictures[0].bytes.at(1), 0xD8);
  }
}

TEST(IdlePreviewSession, AClosedSourceEndsBothThreadsAndStopReturnsAtOnce) {
  SimSourceScript script = real_time_frames(64, 36);
  // The source closes after 300 ms, several 40 ms periods in, so there is time for at least one
  // picture.
  script.close_at_ns = 300'000'000;
  auto platform = std::make_shared<SimCapturePlatform>(script);
  VideoSeams seams;
  seams.platform = platform;
  std::atomic<int> pictures{0};
  // The JPEG thread releases its callback when it ends: the token shows that it ended by itself.
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> alive = token;
  auto session = IdlePreviewSession::start("0x1", [&pictures, token](JpegFrame) { ++pictures; }, seams);
  // Drops the test's own reference; from here only the callback's copies keep the token alive.
  token.reset();
  ASSERT_TRUE(session);
  ASSERT_TRUE(eventually([&] { return alive.expired(); }));
  // Checked before stop() is called, so it is the closed source that ended the capture session.
  EXPECT_EQ(platform->stats().sessions_closed, 1u);
  EXPECT_GE(pictures.load(), 1);
  std::move(*session).stop();

  // A source that is not listed never gives a picture; the session still stops cleanly.
  VideoSeams other;
  other.platform = std::make_shared<SimCapturePlatform>(real_time_frames(64, 36));
  std::atomic<int> none{0};
  // Starting succeeds even for an id that the platform does not list; the test sees the absence
  // only as pictures that never come.
  auto missing = IdlePreviewSession::start("0x77", [&](JpegFrame) { ++none; }, other);
  ASSERT_TRUE(missing);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::move(*missing).stop();
  EXPECT_EQ(none.load(), 0);
}

}  // namespace
}  // namespace brindle::video
