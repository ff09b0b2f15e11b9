#pragma once
// Capture of one device attempt, sample conversion and the capture device list.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "brindle/audio/track_kind.hpp"
#include "brindle/channel.hpp"
#include "brindle/error.hpp"

namespace brindle::audio {

class AudioBackend;

enum class SampleFormat : std::uint8_t { F32 = 0, I16 = 1, I24 = 2, I32 = 3, Unsupported = 4 };

// One packet of device audio for the track pipeline.
struct CaptureChunk {
  std::vector<float> samples;  // interleaved, channels x frames
  std::uint64_t timestamp_ns = 0;  // recording-clock time of the first frame
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  bool discontinuity = false;  // the device lost data before this packet
};
// The call that failed; always the last event of its capture thread.
struct CaptureFailed {
  Error error;
};
// The capture stopped cleanly; always the last event of its capture thread.
struct CaptureEnded {};
using CaptureEvent = std::variant<CaptureChunk, CaptureFailed, CaptureEnded>;

// The channel from a capture thread to its track pipeline: in effect unbounded, so a capture
// thread never waits on the pipeline.
using CaptureSender = Sender<CaptureEvent>;
using CaptureReceiver = Receiver<CaptureEvent>;
std::pair<CaptureSender, CaptureReceiver> make_capture_channel();
using StopFlag = std::shared_ptr<std::atomic<bool>>;

// One capture endpoint for the device picker.
struct AudioDevice {
  std::string id;
  std::string name;
  bool is_default = false;
};

// Little-endian samples of `format` as floats; a trailing partial sample is dropped.
std::vector<float> convert_to_f32(std::span<const std::uint8_t> bytes, SampleFormat format);

// Body of a capture thread for one device attempt: opens the microphone (the chosen device, else
// the default one) or, for System, the loopback of the default output; polls it every 10 ms and
// sends every packet as a chunk until `stop` is set or the receiver is gone. Always ends with one
// final event, Ended after a clean stop and Failed carrying the error of the call that failed.
void run_capture_loop(AudioBackend& backend, TrackKind kind, StopFlag stop, CaptureSender events,
                      std::optional<std::string> device_id);

// Active capture devices (no monitors), the default one first, then by name in byte order.
Result<std::vector<AudioDevice>> enumerate_capture_devices(AudioBackend& backend);
// The same on the process's sound server.
Result<std::vector<AudioDevice>> enumerate_capture_devices();

// The order of the device list: default first, then name bytes; stable for equal keys.
void sort_capture_devices(std::vector<AudioDevice>& devices);

}  // namespace brindle::audio
