#pragma once
// One capture attempt on the real sound server, run until enough frames arrived.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "brindle/audio/capture.hpp"

namespace brindle_test {

struct Capture {
  std::vector<brindle::audio::CaptureChunk> chunks;
  std::optional<brindle::audio::CaptureEvent> last;  // Failed or Ended
  std::uint64_t frames = 0;
};

// Runs one capture attempt until `done` holds for what arrived so far (asked after every chunk)
// or the time limit passes, then stops it.
Capture capture_until(brindle::audio::TrackKind kind, std::optional<std::string> id,
                      const std::function<bool(const Capture&)>& done,
                      std::chrono::seconds limit = std::chrono::seconds(10));

// Runs one capture attempt until `frames` frames arrived (or the time limit), then stops it.
Capture capture_frames(brindle::audio::TrackKind kind, std::optional<std::string> id, std::uint64_t frames,
                       std::chrono::seconds limit = std::chrono::seconds(10),
                       const std::function<void(std::uint64_t)>& on_frames = {});

}  // namespace brindle_test
