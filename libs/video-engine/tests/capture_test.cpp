/*
 * Runs capture_loop on its own thread against a scripted, simulated platform and checks what
 * arrives on the channel and what the simulation counted. CaptureRun ties the parts together: the
 * script sets up the simulation, the loop sends messages, and drain() collects them until the
 * sender is gone. drain() also joins the thread, so statistics read after it are final. The tests
 * cover frame pacing, the ways a capture can end, a full channel, a lost consumer, failures with
 * their texts, and the packing of rows.
 */
#include "brindle/video/capture.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "brindle/video/sim_frame_source.hpp"

namespace brindle::video {
namespace {

// Nanoseconds per millisecond; script times are written as multiples of it.
constexpr std::int64_t kMs = 1'000'000;

// One capture thread over a simulated platform and the receiving end of its channel.
struct CaptureRun {
  // The thread uses sim and stop through this, so the object must stay in place while the loop
  // runs. Both, and rx, are set before the thread starts.
  explicit CaptureRun(SimSourceScript script, std::size_t capacity = 64, std::string id = "0x1")
      : sim(std::move(script)), stop(std::make_shared<std::atomic<bool>>(false)) {
    auto [tx, rx_] = make_channel<CaptureMsg>(capacity);
    rx = std::move(rx_);
    thread = std::thread([this, id, tx = std::move(tx)]() mutable { capture_loop(sim, id, stop, std::move(tx)); });
  }
  // Order matters: stop is set and the receiver dropped before the join, so a loop waiting for
  // room in a full channel is not left waiting for a reader. After drain() the thread is no longer
  // joinable and the join is skipped.
  ~CaptureRun() {
    stop->store(true);
    rx.reset();
    if (thread.joinable()) thread.join();
  }
  // Every message until the channel disconnects.
  std::vector<CaptureMsg> drain() {
    // Call this once per run, and not after joining by hand: joining a thread twice throws.
    std::vector<CaptureMsg> out;
    while (auto m = rx.recv()) out.push_back(std::move(*m));
    thread.join();
    return out;
  }
  // Tests the live statistics about once per millisecond and gives up after 5000 tries, so a loop
  // that hangs fails the test after some five seconds.
  template <class Pred>
  bool wait_for(Pred pred) {
    for (int i = 0; i < 5000; ++i) {
      if (pred(sim.stats())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  SimCapturePlatform sim;
  StopFlag stop;
  CaptureReceiver rx;
  std::thread thread;
};

// Times relative to the simulation's clock origin, so that expectations can be written as offsets
// from 0; other messages are skipped.
std::vector<std::int64_t> frame_times(const std::vector<CaptureMsg>& msgs) {
  std::vector<std::int64_t> t;
  for (const auto& m : msgs)
    if (m.kind == CaptureMsg::Kind::Frame) t.push_back(m.frame.timestamp_ns - SimCapturePlatform::kClockOrigin);
  return t;
}

TEST(CaptureLoop, TakesAtMostOneFrameEvery33msAndClosesTheRestUnread) {
  SimSourceScript s;
  s.period_ns = 20 * kMs;
  s.periodic_count = 10;
  s.close_at_ns = 250 * kMs;
  // Capturing starts before the thread does and is read after drain() has joined it, so the loop's
  // whole output is covered.
  testing::internal::CaptureStderr();
  CaptureRun run(s);
  auto msgs = run.drain();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // nothing dropped
  // Polls every 10 ms: a frame fetched 20 ms after the last taken one is released unread; the
  // next one, 40 ms after, is taken.
  EXPECT_EQ(frame_times(msgs), (std::vector<std::int64_t>{0, 60 * kMs, 100 * kMs, 140 * kMs, 180 * kMs}));
  auto st = run.sim.stats();
  // Five frames read and five closed unread add up to the ten fetched, so each fetched frame is
  // accounted for.
  EXPECT_EQ(st.fetched, 10u);
  EXPECT_EQ(st.read, 5u);
  EXPECT_EQ(st.closed_unread, 5u);
  ASSERT_FALSE(msgs.empty());
  EXPECT_EQ(msgs.back().kind, CaptureMsg::Kind::SourceClosed);
  // 64 x 36 pixels of four bytes, 9216 bytes without padding.
  EXPECT_EQ(msgs.front().frame.bgra.size(), 64u * 36 * 4);
}

TEST(CaptureLoop, ClosedSourcePausesThenSendsOneSourceClosed) {
  SimSourceScript s;
  // No frame period is set, so the closing message is the only one expected.
  s.close_at_ns = 100 * kMs;
  CaptureRun run(s);
  auto msgs = run.drain();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].kind, CaptureMsg::Kind::SourceClosed);
  auto st = run.sim.stats();
  EXPECT_EQ(st.sessions_closed, 1u);
  ASSERT_FALSE(st.sleeps_ns.empty());
  // The last sleep is the end pause and the first an ordinary poll pause, which shows that the
  // loop polled before it saw the source close.
  EXPECT_EQ(st.sleeps_ns.back(), kCaptureEndPauseNs);
  EXPECT_EQ(st.sleeps_ns.front(), kCapturePollPauseNs);
}

TEST(CaptureLoop, StopEndsWithoutAMessageEvenWhenTheSourceClosedToo) {
  {
    SimSourceScript s;
    s.period_ns = 40 * kMs;
    CaptureRun run(s);
    ASSERT_TRUE(run.rx.recv());
    ASSERT_TRUE(run.rx.recv());
    // Frames already queued may still arrive after the stop, so their number is left open and only
    // their kind is checked.
    run.stop->store(true);
    for (const auto& m : run.drain()) EXPECT_EQ(m.kind, CaptureMsg::Kind::Frame);
    // A stop takes the same closing pause as a closed source.
    EXPECT_EQ(run.sim.stats().sleeps_ns.back(), kCaptureEndPauseNs);
  }
  {
    // Stop is checked before closed.
    SimSourceScript s;
    s.close_at_ns = 0;
    CaptureRun run(s);
    run.stop->store(true);
    run.sim.close_source();
    for (const auto& m : run.drain()) EXPECT_NE(m.kind, CaptureMsg::Kind::SourceClosed);
  }
}

TEST(CaptureLoop, FullChannelDropsAndCountsFramesAndLogsOnce) {
  SimSourceScript s;
  // 50 ms is longer than the 33 ms limit, so pacing skips no frame and each loss here comes from
  // the full channel.
  s.period_ns = 50 * kMs;
  s.periodic_count = 10;
  s.close_at_ns = 600 * kMs;
  testing::internal::CaptureStderr();
  // Room for 2 of the 10 frames: the other 8 are dropped, the number the log line must show.
  // Dropped frames have still been read, which lets the wait below count to 10. It can also see
  // the session closed while the channel is full, so the session ends before the closing message
  // gets through.
  CaptureRun run(s, 2);
  // The consumer takes nothing until every frame has been offered.
  ASSERT_TRUE(run.wait_for([](const SimCaptureStats& st) { return st.read == 10 && st.sessions_closed == 1; }));
  auto msgs = run.drain();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "video-engine: capture dropped 8 frame(s) -- encode channel was full (slow encoder/disk), degrading "
            "gracefully instead of growing memory unbounded\n");
  ASSERT_EQ(msgs.size(), 3u);  // two queued frames, then the closing message that waited for room
  EXPECT_EQ(frame_times(msgs), (std::vector<std::int64_t>{0, 50 * kMs}));
  EXPECT_EQ(msgs[2].kind, CaptureMsg::Kind::SourceClosed);
}

TEST(CaptureLoop, ConsumerGoneEndsAtTheNextFrameWithoutAMessage) {
  SimSourceScript s;
  s.period_ns = 40 * kMs;
  s.real_time = true;
  CaptureRun run(s);
  // One received frame proves that the loop is running before its consumer goes away.
  ASSERT_TRUE(run.rx.recv());
  run.rx.reset();
  // Neither a stop nor a closing time is set, so this join returns only if the loop notices the
  // missing receiver.
  run.thread.join();
  EXPECT_EQ(run.sim.stats().sessions_closed, 1u);
}

TEST(CaptureLoop, FailuresEndWithOneErrorCarryingTheStepsContext) {
  struct Case {
    SimFailStep step;
    std::string text;
    bool paused;
  } cases[] = {
      {SimFailStep::Open, "simulated failure", false},
      {SimFailStep::TryNext, "TryGetNextFrame: simulated failure", true},
      {SimFailStep::Timestamp, "SystemRelativeTime: simulated failure", true},
      {SimFailStep::Read, "read_frame_bgra: simulated failure", true},
  };
  for (const Case& c : cases) {
    SimSourceScript s;
    s.period_ns = 40 * kMs;
    s.fail_step = c.step;
    // The first call succeeds and the second fails, so the error strikes a running capture.
    // Opening happens once, hence the 1 for that step.
    s.fail_on_call = 2;
    if (c.step == SimFailStep::Open) s.fail_on_call = 1;
    CaptureRun run(s);
    auto msgs = run.drain();
    ASSERT_FALSE(msgs.empty());
    EXPECT_EQ(msgs.back().kind, CaptureMsg::Kind::Err);
    EXPECT_EQ(msgs.back().error, c.text);
    // Comparing i + 1 with the size leaves out the last message, the error itself.
    for (std::size_t i = 0; i + 1 < msgs.size(); ++i) EXPECT_EQ(msgs[i].kind, CaptureMsg::Kind::Frame);
    auto st = run.sim.stats();
    // A failed open ends without the closing pause; the later steps must have it as their last
    // sleep.
    EXPECT_EQ(!st.sleeps_ns.empty() && st.sleeps_ns.back() == kCaptureEndPauseNs, c.paused) << c.text;
  }
}

TEST(CaptureLoop, UnresolvableIdsFailAtOnceWithoutThePause) {
  struct Case {
    std::string id;
    std::vector<CaptureSource> sources;
    std::string text;
  } cases[] = {
      {"0x99", {}, "capture source not found: 0x99"},
      {"0X1", {}, "capture source not found: 0X1"},
      {"0x5", {{"0x5", CaptureSourceKind::None, "odd", 1, 1}}, "capture source has kind=None"},
  };
  for (const Case& c : cases) {
    SimSourceScript s;
    s.sources = c.sources;
    CaptureRun run(s, 4, c.id);
    auto msgs = run.drain();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].kind, CaptureMsg::Kind::Err);
    EXPECT_EQ(msgs[0].error, c.text);
    EXPECT_TRUE(run.sim.stats().sleeps_ns.empty());
    // The refusal comes before anything is opened, which is why there is no pause either.
    EXPECT_EQ(run.sim.stats().opened, 0u);
  }
}

TEST(CaptureLoop, RowsArePackedFromThePoolsPitch) {
  SimSourceScript s;
  SimFrame f;
  f.width = 1000;
  f.height = 500;
  // A row has 1000 x 4 = 4000 bytes of pixels, so a pitch of 4096 leaves 96 padding bytes that
  // must not reach the message. Packed, the frame is 4000 x 500 = 2,000,000 bytes.
  f.row_pitch = 4096;
  f.fill = {1, 2, 3, 4};
  f.time_hns = 777;
  s.frames = {f};
  s.close_at_ns = 50 * kMs;
  CaptureRun run(s);
  auto msgs = run.drain();
  ASSERT_EQ(msgs.size(), 2u);
  const CapturedFrame& fr = msgs[0].frame;
  EXPECT_EQ(fr.width, 1000u);
  EXPECT_EQ(fr.height, 500u);
  // 777 units of 100 ns are 77,700 ns.
  EXPECT_EQ(fr.timestamp_ns, 77'700);
  ASSERT_EQ(fr.bgra.size(), 2'000'000u);
  // Steps of 997 whole pixels stay on pixel starts while moving through the columns, so a shifted
  // row would show up. The fill 1, 2, 3 gives 1 + 20 + 300 = 321; the fourth byte is not checked.
  for (std::size_t i = 0; i < fr.bgra.size(); i += 4 * 997)
    ASSERT_EQ(fr.bgra[i] + 10 * fr.bgra[i + 1] + 100 * fr.bgra[i + 2], 321);  // no padding bytes
}

}  // namespace
}  // namespace brindle::video
