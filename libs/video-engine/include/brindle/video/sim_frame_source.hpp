#pragma once
// A scripted capture platform for tests: frames that arrive at given times with given sizes,
// row pitches and colours, a source that goes away at a given time, and failures at a named step.
// Time is virtual by default (a sleep advances the clock and returns at once), or real.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "brindle/video/frame_source.hpp"

namespace brindle::video {

struct SimFrame {
  std::int64_t arrive_ns = 0;   // when it starts waiting, counted from the open
  std::int64_t time_hns = -1;   // its capture time; -1: its arrival on the platform clock
  std::uint32_t width = 64;
  std::uint32_t height = 36;
  std::uint32_t row_pitch = 0;  // bytes a row in the pool's buffer; 0: width*4
  std::array<std::uint8_t, 4> fill{0, 0, 0, 255};  // blue, green, red, alpha
};

enum class SimFailStep { None, Open, TryNext, Timestamp, Read };

struct SimSourceScript {
  // What resolve finds; empty: one screen "0x1" of 64 x 36.
  std::vector<CaptureSource> sources;
  // Frames in arrival order.
  std::vector<SimFrame> frames;
  // Then a frame every `period_ns` (0: none) of the size below, `periodic_count` of them (0: no
  // end), coloured with the current fill (see set_fill).
  std::int64_t period_ns = 0;
  std::uint64_t periodic_count = 0;
  std::uint32_t periodic_width = 64;
  std::uint32_t periodic_height = 36;
  std::array<std::uint8_t, 4> periodic_fill{0, 0, 0, 255};
  // The source goes away at this time after the open.
  std::optional<std::int64_t> close_at_ns;
  // The `fail_on_call`-th call of that step fails with `fail_text`.
  SimFailStep fail_step = SimFailStep::None;
  std::uint32_t fail_on_call = 1;
  std::string fail_text = "simulated failure";
  bool real_time = false;
};

struct SimCaptureStats {
  std::uint64_t opened = 0;
  std::uint64_t fetched = 0;        // frames handed out by try_next_frame
  std::uint64_t read = 0;           // frames whose pixels were read
  std::uint64_t closed_unread = 0;  // frames released without reading
  std::uint64_t sessions_closed = 0;
  std::uint64_t pool_overflow = 0;  // arrivals lost because the pool's buffers were all waiting
  std::vector<std::int64_t> sleeps_ns;  // the first 100,000
  std::int64_t now_ns = 0;          // the platform clock when the stats were taken
};

class SimCapturePlatform : public CapturePlatform {
 public:
  static constexpr std::uint32_t kPoolBuffers = 2;
  static constexpr std::int64_t kClockOrigin = 1'000'000'000'000;  // virtual clock at creation

  explicit SimCapturePlatform(SimSourceScript script);
  ~SimCapturePlatform() override;

  Result<ResolvedSource> resolve(std::string_view id) override;
  Result<std::unique_ptr<FrameSource>> open(const ResolvedSource& source) override;
  std::int64_t monotonic_ns() override;
  void sleep_ns(std::int64_t ns) override;

  // Colour of periodic frames arriving from now on.
  void set_fill(std::array<std::uint8_t, 4> bgra);
  // The source goes away now.
  void close_source();
  SimCaptureStats stats();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace brindle::video
