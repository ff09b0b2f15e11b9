#pragma once
// The platform side of frame capture: a source that behaves like a small frame pool (at most one
// frame held at a time, fetched without waiting), and the platform that resolves ids, opens
// sources and provides the clock. The capture loop is written once above this interface; the
// X11 implementation and a simulated one sit behind it.
#include <cstdint>
#include <memory>
#include <string_view>

#include "brindle/error.hpp"
#include "brindle/video/picture.hpp"
#include "brindle/video/sources.hpp"

namespace brindle::video {

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // Fetches the next waiting frame and holds it; false when no frame is waiting.
  virtual Result<bool> try_next_frame() = 0;
  // The held frame's capture time: 100-ns units of the recording clock.
  virtual Result<std::int64_t> frame_time_hns() = 0;
  // Copies the held frame's pixels out as packed BGRA rows.
  virtual Result<BgraFrame> read_frame() = 0;
  // Releases the held frame (read or not).
  virtual void close_frame() = 0;
  // True once the source has gone away (window destroyed, monitor removed).
  virtual bool closed() = 0;
  // Ends the capture session; called once, before the source is destroyed.
  virtual void close() = 0;
};

class CapturePlatform {
 public:
  virtual ~CapturePlatform() = default;
  virtual Result<ResolvedSource> resolve(std::string_view id) = 0;
  // Opens a capture of a resolved monitor or window.
  virtual Result<std::unique_ptr<FrameSource>> open(const ResolvedSource& source) = 0;
  // Monotonic clock, nanoseconds of the recording clock; the capture loop spaces accepted frames
  // on it. A display reads it in its presentation ticks (see DisplayClock).
  virtual std::int64_t monotonic_ns() = 0;
  virtual void sleep_ns(std::int64_t ns) = 0;
};

// Captures from the X11 display of $DISPLAY: MIT-SHM grabs of a monitor's rectangle of the root,
// Composite grabs of a window (kept redirected while the capture runs), the cursor drawn in.
std::shared_ptr<CapturePlatform> x11_capture_platform();

}  // namespace brindle::video
