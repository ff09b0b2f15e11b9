#pragma once
// The audio device layer: what the engine needs of a sound system. One implementation talks to
// the PulseAudio server, one is simulated for tests of what a real server cannot do on demand.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "brindle/audio/capture.hpp"
#include "brindle/error.hpp"

namespace brindle::audio {

// Direction and role of a default device, as default-device notifications name them.
enum class DataFlow : std::uint8_t { Render = 0, Capture = 1 };
enum class DeviceRole : std::uint8_t { Console = 0, Multimedia = 1, Communications = 2 };

// What a capture stream delivers.
struct MixFormat {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint32_t bytes_per_frame = 0;
  SampleFormat format = SampleFormat::Unsupported;
};

// A packet as the device has it. `data` is valid until release_packet.
struct CapturePacket {
  std::span<const std::uint8_t> data;  // empty when silent
  std::uint32_t frames = 0;
  bool silent = false;         // the device has no data for it: zeros
  bool discontinuity = false;  // data was lost before it
  std::uint64_t timestamp_ns = 0;  // recording-clock time of its first frame
};

// An opened capture stream of one endpoint.
class CaptureStream {
 public:
  virtual ~CaptureStream() = default;
  virtual MixFormat mix_format() const = 0;
  virtual Status start() = 0;
  // The next ready packet, none when nothing is ready; an error when the stream has failed.
  virtual Result<std::optional<CapturePacket>> next_packet() = 0;
  virtual Status release_packet() = 0;
  virtual Status stop() = 0;
};

// One capture endpoint as the device list reads it; a missing or empty name gets a numbered one.
struct EndpointInfo {
  std::string id;
  std::optional<std::string> name;
};

// A connection to the sound system, used on one thread.
class DeviceSession {
 public:
  virtual ~DeviceSession() = default;
  // The default capture endpoint's id; an error when there is none, or when the default is not a
  // real input (a monitor of an output would record the system sound as the microphone).
  virtual Result<std::string> default_capture_endpoint() = 0;
  // Whether a capture endpoint with this id exists (errors count as no).
  virtual bool capture_endpoint_exists(const std::string& id) = 0;
  // The capture endpoint of the default output (the loopback).
  virtual Result<std::string> default_loopback_endpoint() = 0;
  // Active capture endpoints in the system's order; an entry that cannot be read is an error entry.
  virtual Result<std::vector<Result<EndpointInfo>>> list_capture_endpoints() = 0;
  // Opens a capture stream on an endpoint with the device's own rate and channels.
  virtual Result<std::unique_ptr<CaptureStream>> open_stream(const std::string& endpoint_id) = 0;
};

// Keeps a default-device subscription alive; dropping it ends the notifications.
class DeviceSubscription {
 public:
  virtual ~DeviceSubscription() = default;
};

using DefaultDeviceCallback = std::function<void(DataFlow, DeviceRole)>;

class AudioBackend {
 public:
  virtual ~AudioBackend() = default;
  // A session for the calling thread.
  virtual Result<std::unique_ptr<DeviceSession>> connect() = 0;
  // Calls `callback` on a thread of the backend whenever a default device changes. It succeeds
  // without a reachable server and connects, and reconnects, in the background.
  virtual Result<std::unique_ptr<DeviceSubscription>> subscribe_default_changes(DefaultDeviceCallback callback) = 0;
};

}  // namespace brindle::audio
