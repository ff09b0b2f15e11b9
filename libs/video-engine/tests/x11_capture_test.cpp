// Frame capture and snapshots on the test display, of windows painted by a helper process.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <thread>

#include "brindle/video/capture.hpp"
#include "brindle/video/display_ticks.hpp"
#include "brindle/video/snapshot.hpp"
#include "brindle_test/services.hpp"
#include "brindle_test/test_window.hpp"
#include "jpeg_decode.hpp"

namespace brindle::video {
namespace {

using brindle_test::TestWindow;
using brindle_test::TestWindowOptions;
using brindle_test::unique_window_title;
using brindle_video_test::decode_jpeg;
using brindle_video_test::DecodedJpeg;
using brindle_video_test::JpegPixels;

// Quadrants: red, green, blue, white.
constexpr const char* kQuad = "quad:ff0000,00ff00,0000ff,ffffff";

// Channels are ints so that the subtractions in shows_quad can go below zero.
struct Rgb {
  int r, g, b;
};

// Rows are packed at width * 4 bytes with no padding. The bytes are stored blue first, so they are
// swapped here into red, green, blue.
Rgb bgra_at(const std::vector<std::uint8_t>& bgra, std::uint32_t width, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = &bgra[(std::size_t(y) * width + x) * 4];
  return {p[2], p[1], p[0]};
}

// The quad pattern seen in a w x h picture of the window whose top-left is at (ox, oy).
bool shows_quad(const std::vector<std::uint8_t>& bgra, std::uint32_t width, int ox, int oy, int w, int h,
                int tolerance = 0) {
  auto near = [&](Rgb got, Rgb want) {
    return std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
           std::abs(got.b - want.b) <= tolerance;
  };
  // Samples the centre of each quarter, away from the borders between colours. For 200 x 150 at
  // (0, 0) the points are (50, 37), (150, 37), (50, 112) and (150, 112).
  return near(bgra_at(bgra, width, ox + w / 4, oy + h / 4), {255, 0, 0}) &&
         near(bgra_at(bgra, width, ox + 3 * w / 4, oy + h / 4), {0, 255, 0}) &&
         near(bgra_at(bgra, width, ox + w / 4, oy + 3 * h / 4), {0, 0, 255}) &&
         near(bgra_at(bgra, width, ox + 3 * w / 4, oy + 3 * h / 4), {255, 255, 255});
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. On failure the result
// is null, so callers must assert on it before use.
std::unique_ptr<TestWindow> open_window(TestWindowOptions o) {
  std::string why;
  auto w = TestWindow::open(o, &why);
  EXPECT_TRUE(w) << why;
  return w;
}

// Waits until the window manager has managed the window, so it is listed.
bool wait_listed(const std::string& id) {
  // Up to 100 tries with 50 ms between them, so about five seconds before giving up.
  for (int i = 0; i < 100; ++i) {
    if (resolve_source(id)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Runs capture_loop on its own thread and hands its messages to the test. The loop shares the stop
// flag and owns the sending end, so the channel closes once the loop has returned and its sender
// is gone.
struct X11Capture {
  explicit X11Capture(std::string id, std::size_t capacity = 64) : stop(std::make_shared<std::atomic<bool>>(false)) {
    auto [tx, rx_] = make_channel<CaptureMsg>(capacity);
    rx = std::move(rx_);
    thread = std::thread([this, id = std::move(id), tx = std::move(tx)]() mutable {
      capture_loop(std::move(id), stop, std::move(tx));
    });
  }
  ~X11Capture() {
    // The flag is set and the receiver released before the join, because join waits for the loop
    // to return and nobody reads the channel from here on.
    stop->store(true);
    rx.reset();
    if (thread.joinable()) thread.join();
  }
  // An empty result means either that ten seconds passed without a message or that the channel is
  // closed; the caller can't tell which.
  std::optional<CaptureMsg> next() {
    std::optional<CaptureMsg> m;
    rx.recv_timeout(std::chrono::seconds(10), m);
    return m;
  }
  StopFlag stop;
  CaptureReceiver rx;
  std::thread thread;
};

TEST(X11Capture, WindowFramesShowItsPatternAtTheCapturePaceAndEndWhenItCloses) {
  BRINDLE_REQUIRE_X11();
  auto win = open_window({.title = unique_window_title("capture window"), .width = 200, .height = 150, .x = 40,
                          .y = 400, .pattern = kQuad});
  ASSERT_TRUE(win);
  ASSERT_TRUE(wait_listed(win->id()));
  X11Capture cap(win->id());
  std::vector<std::int64_t> times;
  bool pattern = false;
  for (int i = 0; i < 20; ++i) {
    auto m = cap.next();
    ASSERT_TRUE(m);
    ASSERT_EQ(m->kind, CaptureMsg::Kind::Frame) << m->error;
    ASSERT_EQ(m->frame.width, 200u);
    ASSERT_EQ(m->frame.height, 150u);
    ASSERT_EQ(m->frame.bgra.size(), 200u * 150 * 4);
    times.push_back(m->frame.timestamp_ns);
    // One matching frame out of the twenty is enough, since the first ones may be taken before the
    // window is painted.
    pattern = pattern || shows_quad(m->frame.bgra, 200, 0, 0, 200, 150);
  }
  EXPECT_TRUE(pattern) << "no frame showed the window's pattern";
  // Frame times are display ticks (in 100-ns units), and accepted frames at least two ticks apart.
  for (std::size_t i = 1; i < times.size(); ++i) {
    // Adding half a tick rounds the gap to the nearest whole number of ticks. A gap of 2.4 ticks
    // becomes 2 and passes the first check, but fails the second, which allows less than 100 ns of
    // deviation.
    const std::int64_t gap = times[i] - times[i - 1];
    const std::int64_t ticks = (gap + kDisplayTickNs / 2) / kDisplayTickNs;
    EXPECT_GE(ticks, 2) << i;
    EXPECT_LT(std::abs(gap - ticks * kDisplayTickNs), 100) << i << ": " << gap;
  }
  // Covered by another window, it is still captured whole.
  auto cover = open_window({.title = unique_window_title("cover"), .width = 300, .height = 250, .x = 0, .y = 380,
                            .pattern = "solid:202020"});
  ASSERT_TRUE(cover && cover->raise());
  bool covered_pattern = false;
  for (int i = 0; i < 15 && !covered_pattern; ++i) {
    auto m = cap.next();
    ASSERT_TRUE(m && m->kind == CaptureMsg::Kind::Frame);
    // The first six frames don't count, as they may have been queued before the cover was raised.
    covered_pattern = i > 5 && shows_quad(m->frame.bgra, 200, 0, 0, 200, 150);
  }
  EXPECT_TRUE(covered_pattern);

  win->close();
  std::optional<CaptureMsg> last;
  // Frames captured before the close may still be queued, so they are skipped until the first
  // message of another kind. If none comes, `last` stays empty and the assertion below fails.
  while (auto m = cap.next()) {
    if (m->kind != CaptureMsg::Kind::Frame) {
      last = std::move(m);
      break;
    }
  }
  ASSERT_TRUE(last);
  EXPECT_EQ(last->kind, CaptureMsg::Kind::SourceClosed) << last->error;
  EXPECT_FALSE(cap.next());  // nothing after it: the channel disconnects
}

TEST(X11Capture, MonitorFramesShowTheScreenWithTheWindowOnIt) {
  BRINDLE_REQUIRE_X11();
  auto win = open_window({.title = unique_window_title("on monitor"), .width = 160, .height = 120, .x = 1000,
                          .y = 80, .pattern = kQuad});
  ASSERT_TRUE(win && wait_listed(win->id()));
  ASSERT_TRUE(win->raise());
  // The window manager may place the window elsewhere than requested, so the pattern is looked for
  // at its actual position.
  auto geo = win->geometry();
  ASSERT_TRUE(geo);
  auto list = list_sources();
  ASSERT_FALSE(list.empty());
  ASSERT_EQ(list[0].kind, CaptureSourceKind::Screen);
  X11Capture cap(list[0].id);
  bool seen = false;
  for (int i = 0; i < 30 && !seen; ++i) {
    auto m = cap.next();
    ASSERT_TRUE(m);
    ASSERT_EQ(m->kind, CaptureMsg::Kind::Frame) << m->error;
    ASSERT_EQ(m->frame.width, 1280u);
    ASSERT_EQ(m->frame.height, 720u);
    seen = shows_quad(m->frame.bgra, 1280, geo->x, geo->y, geo->width, geo->height);
    if (!seen) win->raise();  // a window of a test running beside this one may cover it
  }
  EXPECT_TRUE(seen);
  cap.stop->store(true);
  // Told to stop, the capture sends nothing more than frames.
  while (auto m = cap.next()) EXPECT_EQ(m->kind, CaptureMsg::Kind::Frame);
}

TEST(X11Capture, BadOrClosedIdsFailAtOnceWithTheirText) {
  BRINDLE_REQUIRE_X11();
  auto win = open_window({.title = unique_window_title("short lived")});
  ASSERT_TRUE(win && wait_listed(win->id()));
  const std::string gone = win->id();
  // The id was listed a moment ago, so this case covers a well-formed id whose window has gone,
  // unlike the empty and malformed ones.
  ASSERT_TRUE(win->destroy_window());
  for (const std::string& id : {std::string(), std::string("0xZZ"), gone}) {
    X11Capture cap(id);
    auto m = cap.next();
    // capture_loop reports a failed lookup through the channel: one Err message, then nothing
    // more.
    ASSERT_TRUE(m);
    EXPECT_EQ(m->kind, CaptureMsg::Kind::Err);
    EXPECT_EQ(m->error, "capture source not found: " + id);
    EXPECT_FALSE(cap.next());
  }
}

TEST(X11Snapshot, WindowsEvenCoveredOrUnlistedMonitorsAndTheirFailures) {
  BRINDLE_REQUIRE_X11();
  auto win = open_window({.title = unique_window_title("snapshot"), .width = 200, .height = 150, .x = 700,
                          .y = 500, .pattern = kQuad});
  auto tool = open_window({.title = unique_window_title("snapshot tool"), .width = 100, .height = 80, .x = 700,
                           .y = 300, .pattern = kQuad, .tool = true});
  auto black = open_window({.title = unique_window_title("snapshot black"), .width = 120, .height = 90, .x = 900,
                            .y = 300, .pattern = "solid:000000"});
  // Only `win` is waited for. The tool window would never appear in the list, so waiting for it
  // would time out.
  ASSERT_TRUE(win && tool && black && wait_listed(win->id()));
  auto cover = open_window({.title = unique_window_title("snapshot cover"), .width = 260, .height = 200, .x = 680,
                            .y = 480, .pattern = "solid:404040"});
  ASSERT_TRUE(cover && cover->raise());

  // Shrunk to the maximum width; the covered window's own contents.
  auto shot = capture_snapshot(win->id(), 100);
  ASSERT_TRUE(shot) << shot.error().format_chain();
  EXPECT_EQ(shot->width, 100u);
  // 200 x 150 at a maximum width of 100 halves both sides, giving 75 rows.
  EXPECT_EQ(shot->height, 75u);
  DecodedJpeg d = decode_jpeg(*shot, JpegPixels::Bgrx);
  // JPEG is lossy, so each channel may be off by up to 12; raw capture frames are compared
  // exactly.
  EXPECT_TRUE(shows_quad(d.pixels, 100, 0, 0, 100, 75, 12));

  // A tool window is not listed but can be photographed by its id.
  auto tool_shot = capture_snapshot(tool->id(), 320);
  ASSERT_TRUE(tool_shot) << tool_shot.error().format_chain();
  // A picture narrower than the maximum keeps its own width and is not enlarged to 320.
  EXPECT_EQ(tool_shot->width, 100u);
  EXPECT_TRUE(shows_quad(decode_jpeg(*tool_shot, JpegPixels::Bgrx).pixels, 100, 0, 0, 100, 80, 12));

  auto dark = capture_snapshot(black->id(), 320);
  ASSERT_FALSE(dark);
  EXPECT_EQ(dark.error().format_chain(), "превью недоступно");

  auto list = list_sources();
  ASSERT_FALSE(list.empty());
  auto screen = capture_snapshot(list[0].id, 640);
  ASSERT_TRUE(screen) << screen.error().format_chain();
  EXPECT_EQ(screen->width, 640u);
  // The 1280 x 720 screen is halved, so 720 * 640 / 1280 = 360.
  EXPECT_EQ(screen->height, 360u);

  const std::string gone = win->id();
  ASSERT_TRUE(win->destroy_window());
  for (const std::string& id : {gone, std::string(), std::string("0xZZ")}) {
    auto r = capture_snapshot(id, 320);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().format_chain(), "capture source not found: " + id);
  }
}

// Moves the pointer for the life of the object and puts it back afterwards.
struct PointerAt {
  PointerAt(int x, int y) {
    c = xcb_connect(nullptr, nullptr);
    root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto* q = xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr);
    // Without a reply the defaults stay in place, and the destructor then moves the pointer to
    // (640, 360), the middle of the test screen.
    if (q) old_x = q->root_x, old_y = q->root_y;
    free(q);
    move(x, y);
  }
  ~PointerAt() {
    move(old_x, old_y);
    xcb_disconnect(c);
  }
  void move(int x, int y) {
    // With no source window the move is unconditional, and x and y are counted from the root
    // window's top-left corner.
    xcb_warp_pointer(c, XCB_NONE, root, 0, 0, 0, 0, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y));
    // Waiting for any reply makes the server process the warp first. Without this round trip the
    // request could still be buffered when the capture starts.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }
  xcb_connection_t* c;
  xcb_window_t root;
  int old_x = 640, old_y = 360;
};

TEST(X11Capture, TheCursorIsDrawnIntoWindowFramesWhereItIs) {
  BRINDLE_REQUIRE_X11();
  auto win = open_window({.title = unique_window_title("cursor"), .width = 120, .height = 90, .x = 1120, .y = 600,
                          .pattern = "solid:808080"});
  ASSERT_TRUE(win && wait_listed(win->id()));
  auto geo = win->geometry();
  ASSERT_TRUE(geo);
  // Declared before the capture so that it is destroyed after it: the pointer goes back only once
  // the capture thread has ended.
  PointerAt pointer(geo->x + 60, geo->y + 45);
  X11Capture cap(win->id());
  // Pixels that are not the window's grey appear only around the pointer's hot spot.
  bool drawn = false;
  for (int i = 0; i < 15 && !drawn; ++i) {
    auto m = cap.next();
    ASSERT_TRUE(m && m->kind == CaptureMsg::Kind::Frame);
    // `near` counts changed pixels less than 40 from (60, 45) on both axes, `far` the rest. The
    // pixel (10, 45) is 50 away, so it counts as far.
    int near = 0, far = 0;
    for (std::uint32_t y = 0; y < 90; ++y)
      for (std::uint32_t x = 0; x < 120; ++x) {
        Rgb p = bgra_at(m->frame.bgra, 120, x, y);
        if (p.r == 0x80 && p.g == 0x80 && p.b == 0x80) continue;
        (std::abs(int(x) - 60) < 40 && std::abs(int(y) - 45) < 40 ? near : far)++;
      }
    // Both conditions must hold in the same frame. One taken before the window turned grey has far
    // pixels and is passed over.
    drawn = near > 0 && far == 0;
  }
  EXPECT_TRUE(drawn);
}

}  // namespace
}  // namespace brindle::video
