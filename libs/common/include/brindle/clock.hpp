#pragma once
// The recording clock: nanoseconds of CLOCK_MONOTONIC (the performance counter of the system).
#include <cstdint>

namespace brindle {

std::int64_t qpc_now_ns();

// 100-nanosecond media units of the same clock.
inline std::int64_t qpc_now_hns() { return qpc_now_ns() / 100; }

}  // namespace brindle
