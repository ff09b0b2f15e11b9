/*
 * Runs capture_snapshot against an in-memory SnapshotPlatform, so no display is needed. The fake
 * reports two fixed handles as live, paints flat pictures and logs the name of each resolve and
 * grab call. A test sets the fake's fields, asks for a snapshot by id and maximum width, then
 * checks the size, the error text or the logged calls.
 */
#include "brindle/video/snapshot.hpp"

#include <gtest/gtest.h>

namespace brindle::video {
namespace {

// A display with one monitor 0x10 and one window 0x20 (listed or not), both black, and a white
// cursor over both.
class FakeSnapshots : public SnapshotPlatform {
 public:
  std::vector<CaptureSource> listed;
  bool window_drawable = true;
  std::array<std::uint8_t, 4> window_fill{0, 0, 0, 255};
  std::optional<CursorImage> pointer;
  std::vector<std::string> calls;

  bool is_live_monitor(std::int64_t h) override { return h == 0x10; }
  bool is_live_window(std::int64_t h) override { return h == 0x20; }
  Result<ResolvedSource> resolve(std::string_view id) override {
    calls.push_back("resolve");
    // Uses the library's own lookup over `listed`, so the error texts under test are the real
    // ones.
    return resolve_source_in(listed, id);
  }
  Result<ScreenGrab> grab_monitor(std::int64_t) override {
    calls.push_back("monitor");
    return ScreenGrab{picture(64, 48, {0, 0, 0, 255}), 0, 0};
  }
  Result<std::optional<ScreenGrab>> grab_window(std::int64_t) override {
    calls.push_back("window");
    // An empty optional inside a successful Result means the grab went through but there was no
    // picture, which differs from a failed Result.
    if (!window_drawable) return std::optional<ScreenGrab>();
    return std::optional<ScreenGrab>(ScreenGrab{picture(40, 30, window_fill), 100, 100});
  }
  std::optional<CursorImage> cursor() override { return pointer; }

  static BgraFrame picture(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> px) {
    BgraFrame f{std::vector<std::uint8_t>(std::size_t(w) * h * 4), w, h};
    // i % 4 selects the channel, so the four bytes of px repeat for each pixel in B, G, R, A
    // order.
    for (std::size_t i = 0; i < f.bgra.size(); ++i) f.bgra[i] = px[i % 4];
    return f;
  }
};

CursorImage big_white_cursor(std::int32_t x, std::int32_t y) {
  CursorImage c;
  c.screen_x = x;
  c.screen_y = y;
  c.width = 64;
  c.height = 64;
  c.argb.assign(64 * 64, 0xffffffff);
  return c;
}

TEST(CaptureSnapshot, WindowsThatShowNothingAreRefusedBeforeTheCursorIsDrawn) {
  FakeSnapshots p;
  p.pointer = big_white_cursor(100, 100);  // covers the whole window
  // The window is all black here. If the white cursor were drawn before the blank check, the
  // picture would pass it.
  EXPECT_EQ(capture_snapshot(p, "0x20", 320).error().format_chain(), "превью недоступно");
  p.window_drawable = false;
  EXPECT_EQ(capture_snapshot(p, "0x20", 320).error().format_chain(), "превью недоступно");
  p.window_drawable = true;
  p.window_fill = {10, 10, 10, 255};
  auto shot = capture_snapshot(p, "0x20", 320);
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->width, 40u);
  EXPECT_EQ(shot->height, 30u);
}

TEST(CaptureSnapshot, BlackMonitorsAreFineAndSizesFitTheMaximumWidth) {
  FakeSnapshots p;
  auto shot = capture_snapshot(p, "0x10", 0);  // a maximum width of 0 counts as 1
  ASSERT_TRUE(shot) << shot.error().format_chain();
  EXPECT_EQ(shot->width, 1u);
  EXPECT_EQ(shot->height, 1u);
  shot = capture_snapshot(p, "0x10", 32);
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->width, 32u);
  // 64 x 48 shrunk to a width of 32 gives 48 * 32 / 64 = 24 rows.
  EXPECT_EQ(shot->height, 24u);
}

TEST(CaptureSnapshot, LiveHandlesFirstThenTheList) {
  FakeSnapshots p;
  p.window_fill = {200, 200, 200, 255};
  // Live handles are taken without the list, also written with repeated prefixes.
  ASSERT_TRUE(capture_snapshot(p, "0x0x20", 320));
  ASSERT_TRUE(capture_snapshot(p, "0x10", 320));
  EXPECT_EQ(p.calls, (std::vector<std::string>{"window", "monitor"}));
  p.calls.clear();
  EXPECT_EQ(capture_snapshot(p, "0x30", 320).error().format_chain(), "capture source not found: 0x30");
  EXPECT_EQ(capture_snapshot(p, "0xZZ", 320).error().format_chain(), "capture source not found: 0xZZ");
  EXPECT_EQ(p.calls, (std::vector<std::string>{"resolve", "resolve"}));
  // An id that does not parse goes to the list, whose error comes back as it is.
  p.listed = {{"0X20", CaptureSourceKind::Window, "w", 40, 30}};
  // The text matches the listed id exactly, so the lookup gets as far as parsing, which rejects
  // the upper-case prefix.
  EXPECT_EQ(capture_snapshot(p, "0X20", 320).error().format_chain(), "bad capture source id: 0X20");
}

}  // namespace
}  // namespace brindle::video
