/*
 * Snaps times to a grid of display ticks counted from an origin, refusing a tick not later than
 * the previous one. In DisplayClock, fetch() stores its tick under the mutex and the next now()
 * returns it once, then computes afresh.
 */
#include "brindle/video/display_ticks.hpp"

namespace brindle::video {

std::int64_t display_tick_at(std::int64_t origin_ns, std::int64_t ns) {
  std::int64_t k = (ns - origin_ns) / kDisplayTickNs;
  // With a tick of 10 and origin 0, -5 divides to 0 and becomes -10.
  if (ns < origin_ns && (ns - origin_ns) % kDisplayTickNs != 0) --k;  // rounds down before the origin too
  return origin_ns + k * kDisplayTickNs;
}

std::optional<std::int64_t> display_frame_stamp(std::int64_t origin_ns, std::int64_t fetch_ns,
                                                std::optional<std::int64_t> previous) {
  const std::int64_t tick = display_tick_at(origin_ns, fetch_ns);
  if (previous && tick <= *previous) return std::nullopt;
  return tick;
}

std::optional<std::int64_t> DisplayClock::fetch(std::int64_t now_ns, std::optional<std::int64_t> previous) {
  std::lock_guard lock(mutex_);
  seen_ = display_tick_at(origin_, now_ns);
  return display_frame_stamp(origin_, now_ns, previous);
}

std::int64_t DisplayClock::now(std::int64_t now_ns) {
  std::lock_guard lock(mutex_);
  if (seen_) {
    const std::int64_t t = *seen_;
    seen_.reset();
    return t;
  }
  return display_tick_at(origin_, now_ns);
}

}  // namespace brindle::video
