/*
 * Plays a scripted capture source in place of a real screen. The platform and the frame sources it
 * opens share one State, which holds the script, the clock, the counters and the scripted failure.
 * No thread produces frames: try_next_frame works out which are due by the clock, queues them and
 * takes the oldest in hand, where it stays for frame_time_hns and read_frame until close_frame.
 * Unless the script asks for real time, the clock advances only through sleep_ns, so a test that
 * never sleeps sees no time pass.
 */
#include "brindle/video/sim_frame_source.hpp"

#include <chrono>
#include <deque>
#include <thread>

#include "brindle/clock.hpp"

namespace brindle::video {

struct SimCapturePlatform::State {
  std::mutex mutex;
  SimSourceScript script;
  std::int64_t virtual_now = kClockOrigin;
  SimCaptureStats stats;
  std::array<std::uint8_t, 4> fill{};
  bool closed_now = false;
  std::uint32_t calls[5] = {};

  std::int64_t now() const { return script.real_time ? qpc_now_ns() : virtual_now; }

  // True when this call of the step is the scripted failure.
  bool fails(SimFailStep step) {
    if (script.fail_step != step) return false;
    // Counts from 1 and only for the scripted step: with fail_on_call 3, calls 1 and 2 pass, the
    // third fails and the fourth passes again. The counter lives in State, so it runs on across
    // sources opened from the same platform.
    return ++calls[static_cast<int>(step)] == script.fail_on_call;
  }
};

namespace {

struct Pending {
  SimFrame frame;
  std::int64_t arrived = 0;  // platform clock
};

class SimFrameSource : public FrameSource {
 public:
  explicit SimFrameSource(std::shared_ptr<SimCapturePlatform::State> s) : s_(std::move(s)) {
    // Scripted arrival and closing times count from this moment, not from the clock's origin.
    opened_at_ = s_->now();
  }

  Result<bool> try_next_frame() override {
    std::lock_guard lock(s_->mutex);
    // Checked before frames arrive, so a failing call takes nothing from the queue.
    if (s_->fails(SimFailStep::TryNext)) return fail(s_->script.fail_text);
    arrive();
    if (pending_.empty()) return false;
    held_ = pending_.front();
    pending_.pop_front();
    ++s_->stats.fetched;
    read_ = false;
    return true;
  }

  Result<std::int64_t> frame_time_hns() override {
    std::lock_guard lock(s_->mutex);
    if (s_->fails(SimFailStep::Timestamp)) return fail(s_->script.fail_text);
    if (!held_) return fail("no frame held");
    // A negative time_hns means the script set none; the arrival time is used instead, turned from
    // nanoseconds into units of 100 ns.
    return held_->frame.time_hns >= 0 ? held_->frame.time_hns : held_->arrived / 100;
  }

  Result<BgraFrame> read_frame() override {
    std::lock_guard lock(s_->mutex);
    if (s_->fails(SimFailStep::Read)) return fail(s_->script.fail_text);
    if (!held_) return fail("no frame held");
    const SimFrame& f = held_->frame;
    // The pool's buffer: rows `pitch` bytes apart, the padding filled with a marker.
    const std::uint32_t pitch = f.row_pitch ? f.row_pitch : f.width * 4;
    std::vector<std::uint8_t> mapped(std::size_t(pitch) * f.height, 0xee);
    for (std::size_t y = 0; y < f.height; ++y)
      for (std::size_t x = 0; x < f.width; ++x)
        std::copy(f.fill.begin(), f.fill.end(), mapped.begin() + y * pitch + x * 4);
    ++s_->stats.read;
    read_ = true;
    return BgraFrame{pack_bgra_rows(mapped, pitch, f.width, f.height), f.width, f.height};
  }

  void close_frame() override {
    std::lock_guard lock(s_->mutex);
    if (!held_) return;
    // Counts frames that were fetched but dropped without a read_frame.
    if (!read_) ++s_->stats.closed_unread;
    held_.reset();
  }

  bool closed() override {
    std::lock_guard lock(s_->mutex);
    if (s_->closed_now) return true;
    return s_->script.close_at_ns && s_->now() - opened_at_ >= *s_->script.close_at_ns;
  }

  void close() override {
    std::lock_guard lock(s_->mutex);
    ++s_->stats.sessions_closed;
  }

 private:
  // Moves every frame due by now into the pool, which holds at most kPoolBuffers of them.
  void arrive() {
    const std::int64_t elapsed = s_->now() - opened_at_;
    auto offer = [&](const SimFrame& f) {
      // A full pool loses the new frame and keeps the older ones. The caller has already advanced
      // its index, so a lost frame is not offered again.
      if (pending_.size() >= SimCapturePlatform::kPoolBuffers) {
        ++s_->stats.pool_overflow;
        return;
      }
      pending_.push_back({f, opened_at_ + f.arrive_ns});
    };
    const auto& script = s_->script;
    // Stops at the first frame not yet due, so script.frames must be sorted by arrive_ns.
    while (next_scripted_ < script.frames.size() && script.frames[next_scripted_].arrive_ns <= elapsed)
      offer(script.frames[next_scripted_++]);
    if (script.period_ns > 0) {
      // Frame k is due at k * period_ns, the first right at opening: with a period of 100 and 250
      // elapsed, frames 0, 1 and 2 have arrived. A periodic_count of 0 means no end.
      while ((script.periodic_count == 0 || next_periodic_ < script.periodic_count) &&
             std::int64_t(next_periodic_) * script.period_ns <= elapsed) {
        SimFrame f;
        f.arrive_ns = std::int64_t(next_periodic_) * script.period_ns;
        f.width = script.periodic_width;
        f.height = script.periodic_height;
        // Taken when the frame is queued, so set_fill does not change frames already waiting.
        f.fill = s_->fill;
        ++next_periodic_;
        offer(f);
      }
    }
  }

  std::shared_ptr<SimCapturePlatform::State> s_;
  std::int64_t opened_at_ = 0;
  std::size_t next_scripted_ = 0;
  std::uint64_t next_periodic_ = 0;
  std::deque<Pending> pending_;
  std::optional<Pending> held_;
  bool read_ = false;
};

}  // namespace

SimCapturePlatform::SimCapturePlatform(SimSourceScript script) : state_(std::make_shared<State>()) {
  if (script.sources.empty())
    script.sources.push_back({"0x1", CaptureSourceKind::Screen, "Экран 1 (64x36)", 64, 36});
  // Must come before the script is moved away on the next line.
  state_->fill = script.periodic_fill;
  state_->script = std::move(script);
}

SimCapturePlatform::~SimCapturePlatform() = default;

Result<ResolvedSource> SimCapturePlatform::resolve(std::string_view id) {
  std::lock_guard lock(state_->mutex);
  return resolve_source_in(state_->script.sources, id);
}

// The source passed in is ignored: whichever was resolved, the same script plays, from its start.
Result<std::unique_ptr<FrameSource>> SimCapturePlatform::open(const ResolvedSource&) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->fails(SimFailStep::Open)) return fail(state_->script.fail_text);
    ++state_->stats.opened;
  }
  return std::unique_ptr<FrameSource>(std::make_unique<SimFrameSource>(state_));
}

std::int64_t SimCapturePlatform::monotonic_ns() {
  std::lock_guard lock(state_->mutex);
  return state_->now();
}

void SimCapturePlatform::sleep_ns(std::int64_t ns) {
  bool real;
  {
    std::lock_guard lock(state_->mutex);
    // The cap keeps the log from growing without bound in long runs.
    if (state_->stats.sleeps_ns.size() < 100000) state_->stats.sleeps_ns.push_back(ns);
    real = state_->script.real_time;
    if (!real) state_->virtual_now += ns;
  }
  // Sleeps outside the lock, so other threads can use the platform meanwhile. In virtual time the
  // yield gives them a chance to run.
  if (real) std::this_thread::sleep_for(std::chrono::nanoseconds(ns));
  else std::this_thread::yield();
}

void SimCapturePlatform::set_fill(std::array<std::uint8_t, 4> bgra) {
  std::lock_guard lock(state_->mutex);
  state_->fill = bgra;
}

void SimCapturePlatform::close_source() {
  std::lock_guard lock(state_->mutex);
  state_->closed_now = true;
}

SimCaptureStats SimCapturePlatform::stats() {
  std::lock_guard lock(state_->mutex);
  SimCaptureStats s = state_->stats;
  // Set on the copy only; the shared stats do not keep a current time.
  s.now_ns = state_->now();
  return s;
}

}  // namespace brindle::video
