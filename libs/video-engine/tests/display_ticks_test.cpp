#include "brindle/video/display_ticks.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "brindle/video/capture.hpp"

namespace brindle::video {
namespace {

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kT = kDisplayTickNs;

TEST(DisplayTicks, TheLatestTickNotAfterATime) {
  struct Case {
    std::int64_t origin, ns, tick;
  };
  for (const Case& c : {Case{0, 0, 0}, Case{0, kT - 1, 0}, Case{0, kT, kT}, Case{0, 95 * kMs, 5 * kT},
                        Case{500, 499, 500 - kT}, Case{500, 500 + 3 * kT, 500 + 3 * kT},
                        Case{-kT, -1, -kT}, Case{1'000'000'000'000, 1'000'000'000'000 + 2 * kT - 1,
                                                 1'000'000'000'000 + kT}})
    EXPECT_EQ(display_tick_at(c.origin, c.ns), c.tick) << c.origin << " " << c.ns;
}

// One display whose polls come at scripted times: each pause of the capture loop moves the clock
// to the next poll, and the loop stops after the last one. Like the X11 platform, its source
// stamps frames through a DisplayClock and its clock reads the same ticks.
class ScriptedDisplay : public CapturePlatform {
 public:
  struct Poll {
    std::int64_t at_ns;
    std::int64_t clock_read_late_ns = 0;  // how long after the fetch the loop reads its clock
  };
  struct Fetch {
    std::int64_t at_ns;
    std::optional<std::int64_t> stamp;
  };

  ScriptedDisplay(std::vector<Poll> polls, StopFlag stop) : polls_(std::move(polls)), stop_(std::move(stop)) {}

  Result<ResolvedSource> resolve(std::string_view) override { return ResolvedSource{CaptureSourceKind::Screen, 1}; }

  Result<std::unique_ptr<FrameSource>> open(const ResolvedSource&) override {
    return std::unique_ptr<FrameSource>(std::make_unique<Source>(*this));
  }

  std::int64_t monotonic_ns() override {
    return clock_.now(now_ + (next_ > 0 ? polls_[next_ - 1].clock_read_late_ns : 0));
  }

  void sleep_ns(std::int64_t) override {
    if (next_ < polls_.size()) now_ = polls_[next_++].at_ns;
    else stop_->store(true);
  }

  std::vector<Fetch> fetches;

 private:
  class Source : public FrameSource {
   public:
    explicit Source(ScriptedDisplay& d) : d_(d) {}
    Result<bool> try_next_frame() override {
      auto stamp = d_.clock_.fetch(d_.now_, last_);
      d_.fetches.push_back({d_.now_, stamp});
      if (!stamp) return false;
      last_ = stamp;
      return true;
    }
    Result<std::int64_t> frame_time_hns() override { return *last_ / 100; }
    Result<BgraFrame> read_frame() override { return BgraFrame{std::vector<std::uint8_t>(4, 0), 1, 1}; }
    void close_frame() override {}
    bool closed() override { return false; }
    void close() override {}

   private:
    ScriptedDisplay& d_;
    std::optional<std::int64_t> last_;
  };

  std::vector<Poll> polls_;
  StopFlag stop_;
  std::size_t next_ = 0;
  std::int64_t now_ = 0;
  DisplayClock clock_{0};
};

TEST(DisplayTicks, PollsThatKeepUpTakeEverySecondTickAndLatePollsNeitherRunAheadNorBack) {
  struct Row {
    ScriptedDisplay::Poll poll;
    std::optional<std::int64_t> stamp;  // the frame the poll finds
    bool accepted;                      // by the capture loop's 33,333,333 ns spacing
  };
  const std::vector<Row> rows = {
      {{0}, 0, true},
      {{10 * kMs}, std::nullopt, false},  // tick 0's frame is taken
      {{20 * kMs}, kT, false},            // too soon after the last one taken
      {{30 * kMs}, std::nullopt, false},
      {{40 * kMs}, 2 * kT, true},  // 33,333,334 ns after tick 0
      {{47 * kMs}, std::nullopt, false},
      {{70 * kMs}, 4 * kT, true},  // tick 3 was missed and stays missed
      {{95 * kMs}, 5 * kT, false},
      {{105 * kMs}, 6 * kT, true},
      {{165 * kMs}, 9 * kT, true},  // late by three ticks: the current tick, once
      {{175 * kMs}, 10 * kT, false},
      {{185 * kMs}, 11 * kT, true},
      // A tick passes between the fetch and the loop's look at its clock: the spacing is still
      // measured on the frame's tick.
      {{13 * kT - 5'000, 10'000}, 12 * kT, false},
      {{226 * kMs}, 13 * kT, true},
      {{2'226 * kMs}, 133 * kT, true},  // after a two-second stall
      {{2'236 * kMs}, 134 * kT, false},
      {{2'255 * kMs}, 135 * kT, true},
  };
  std::vector<ScriptedDisplay::Poll> polls;
  for (const Row& r : rows) polls.push_back(r.poll);

  auto stop = std::make_shared<std::atomic<bool>>(false);
  ScriptedDisplay display(polls, stop);
  auto [tx, rx] = make_channel<CaptureMsg>(64);
  capture_loop(display, "0x1", stop, std::move(tx));
  std::vector<std::int64_t> taken;
  while (auto m = rx.recv()) {
    ASSERT_EQ(m->kind, CaptureMsg::Kind::Frame) << m->error;
    taken.push_back(m->frame.timestamp_ns);
  }

  // Each poll's first fetch finds the row's frame, and a fetch right after it finds nothing.
  std::size_t f = 0;
  std::optional<std::int64_t> last_stamp;
  std::vector<std::int64_t> expected_taken;
  for (const Row& r : rows) {
    ASSERT_LT(f, display.fetches.size());
    const auto& first = display.fetches[f++];
    ASSERT_EQ(first.at_ns, r.poll.at_ns);
    EXPECT_EQ(first.stamp, r.stamp) << "poll at " << r.poll.at_ns;
    if (first.stamp) {
      EXPECT_LE(*first.stamp, first.at_ns) << "a stamp in the future";
      if (last_stamp) {
        EXPECT_GT(*first.stamp, *last_stamp) << "a stamp that goes back";
      }
      last_stamp = first.stamp;
      ASSERT_LT(f, display.fetches.size());
      EXPECT_EQ(display.fetches[f].at_ns, r.poll.at_ns);
      EXPECT_EQ(display.fetches[f++].stamp, std::nullopt) << "a second frame at one poll";
    }
    if (r.accepted) expected_taken.push_back(*r.stamp / 100 * 100);
  }
  EXPECT_EQ(f, display.fetches.size());
  EXPECT_EQ(taken, expected_taken);
}

}  // namespace
}  // namespace brindle::video
