#pragma once
// This process's resident memory as the kernel counts it, for benchmarks and tests that bound a peak.
#include <fstream>
#include <string>
#include <string_view>

namespace brindle_test {

// A figure of /proc/self/status in KiB: "VmRSS" (now) or "VmHWM" (the peak); -1 when absent.
inline long status_kib(std::string_view key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == ':')
      return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

// Starts a new peak at the present resident size.
inline void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace brindle_test
