#pragma once
// A display's presentation times: ticks at 60 Hz from an origin on the recording clock. A frame
// taken from the display carries the tick at which it became available, as a compositor's
// presentation time does, so frames taken every second tick are exactly 33,333,334 ns apart
// whatever the jitter of the polls that took them.
#include <cstdint>
#include <mutex>
#include <optional>

namespace brindle::video {

inline constexpr std::int64_t kDisplayTickNs = 16'666'667;

// The latest tick not after `ns`.
std::int64_t display_tick_at(std::int64_t origin_ns, std::int64_t ns);

// The time of the frame a fetch at `fetch_ns` finds: the latest tick not after the fetch, or none
// when that tick's frame was taken already (`previous`: the time of the last frame taken). A fetch
// after a stall gets the current tick; the frames of the ticks it missed are gone.
std::optional<std::int64_t> display_frame_stamp(std::int64_t origin_ns, std::int64_t fetch_ns,
                                                std::optional<std::int64_t> previous);

// The display clock that a capture platform and its sources share. The platform's clock reads it
// in ticks, and its first reading after a fetch gives the tick that fetch saw: the capture loop
// reads its clock just after taking a frame, and a tick passing in between must not make it space
// frames by a time other than theirs.
class DisplayClock {
 public:
  explicit DisplayClock(std::int64_t origin_ns) : origin_(origin_ns) {}

  // A source's look at the display at `now_ns`: the time of the frame it finds, if any.
  std::optional<std::int64_t> fetch(std::int64_t now_ns, std::optional<std::int64_t> previous);
  // The display's time at `now_ns`.
  std::int64_t now(std::int64_t now_ns);

 private:
  std::mutex mutex_;
  const std::int64_t origin_;
  std::optional<std::int64_t> seen_;  // the tick of the last fetch, until the clock is read
};

}  // namespace brindle::video
