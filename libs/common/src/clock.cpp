/*
 * Reads the monotonic clock as one count of nanoseconds, for measuring intervals.
 */
#include "brindle/clock.hpp"

#include <time.h>

namespace brindle {

std::int64_t qpc_now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace brindle
