#include "brindle/video/idle_preview.hpp"

#include <gtest/gtest.h>

#include "media_probe.hpp"

namespace brindle::video {
namespace {

using brindle_video_test::solid_bgra;

constexpr std::int64_t kMs = 1'000'000;

// Frames every 33 ms from an arbitrary clock reading, numbered in their red byte.
CaptureReceiver queued_frames(int count, std::optional<CaptureMsg> last = std::nullopt) {
  auto [tx, rx] = make_channel<CaptureMsg>(4096);
  for (int k = 0; k < count; ++k)
    tx.try_send(CaptureMsg::make_frame(
        CapturedFrame{solid_bgra(32, 18, 0, 0, static_cast<std::uint8_t>(k)), 32, 18, 777'000 * kMs + k * 33 * kMs}));
  if (last) tx.try_send(std::move(*last));
  return std::move(rx);
}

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
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "video-engine: idle preview session skipped 4 frame(s) -- JPEG encode failed, degrading gracefully "
            "instead of ending the session\n");
  EXPECT_EQ(calls, 4);  // a failed frame still counts for the spacing

  int delivered = 0;
  testing::internal::CaptureStderr();
  idle_preview_loop(queued_frames(4), [&](JpegFrame) {
    ++delivered;
    throw std::runtime_error("ui gone");
  }, numbering_jpeg());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "video-engine: preview on_frame callback panicked\nvideo-engine: preview on_frame callback panicked\n");
  EXPECT_EQ(delivered, 2);
}

}  // namespace
}  // namespace brindle::video
