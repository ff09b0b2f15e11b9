#pragma once
// The capture thread's body: one capture source becomes a stream of BGRA frames with capture
// times on the recording clock, offered to a bounded channel without ever waiting for the
// consumer, at most one frame every 33,333,333 ns, ending with a message that says why.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "brindle/channel.hpp"
#include "brindle/video/frame_source.hpp"

namespace brindle::video {

struct CapturedFrame {
  std::vector<std::uint8_t> bgra;  // packed rows, exactly width*4 bytes each
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int64_t timestamp_ns = 0;  // nanoseconds on the recording clock
};

// One message of a capture channel.
struct CaptureMsg {
  enum class Kind { Frame, SourceClosed, Err };
  Kind kind = Kind::Frame;
  CapturedFrame frame;  // Kind::Frame
  std::string error;    // Kind::Err: the chained one-line text of the error that ended the capture

  static CaptureMsg make_frame(CapturedFrame f) { return {Kind::Frame, std::move(f), {}}; }
  static CaptureMsg make_source_closed() { return {Kind::SourceClosed, {}, {}}; }
  static CaptureMsg make_err(std::string text) { return {Kind::Err, {}, std::move(text)}; }
};

using CaptureSender = Sender<CaptureMsg>;
using CaptureReceiver = Receiver<CaptureMsg>;
// Set by the capture's owner to end it.
using StopFlag = std::shared_ptr<std::atomic<bool>>;

inline constexpr std::int64_t kCapturePollPauseNs = 10'000'000;
inline constexpr std::int64_t kCaptureMinSpacingNs = 33'333'333;
inline constexpr std::int64_t kCaptureEndPauseNs = 300'000'000;

// Runs until `stop` is set, the consumer has gone, the source closed (one SourceClosed) or a
// failure (one Err). Reports everything through `tx`.
void capture_loop(CapturePlatform& platform, std::string source_id, StopFlag stop, CaptureSender tx);
// The same on the X11 platform.
void capture_loop(std::string source_id, StopFlag stop, CaptureSender tx);

}  // namespace brindle::video
