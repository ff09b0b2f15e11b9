#pragma once
// A simulated sound system for tests of what a real server cannot do on demand: device clocks
// that drift, long gaps, device loss and repeated failures, scripted per capture attempt.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "brindle/audio/audio_backend.hpp"

namespace brindle::audio {

struct SimPacket {
  std::vector<std::uint8_t> bytes;  // in the stream's format; ignored when silent
  std::uint32_t frames = 0;
  bool silent = false;
  bool discontinuity = false;
  // Ready this long after the previous packet was due (the first: after the stream started).
  std::chrono::nanoseconds after{std::chrono::milliseconds(10)};
  // Its timestamp is the time it became due plus this (a device clock running off).
  std::int64_t stamp_offset_ns = 0;
};

// One device attempt: where it fails, what it delivers, how it ends.
struct SimAttempt {
  std::optional<std::string> open_error;   // opening the stream fails
  std::optional<std::string> start_error;  // starting it fails
  MixFormat format{48000, 1, 4, SampleFormat::F32};
  // Packet i of the attempt; none when the device delivers nothing more.
  std::function<std::optional<SimPacket>(std::size_t)> packets;
  // After the last packet: the next read fails with this (the device went away).
  std::optional<std::string> read_error_at_end;
  std::optional<std::string> stop_error;
};

// Builders for common packets.
SimPacket sim_f32_packet(const std::vector<float>& interleaved, std::uint16_t channels);
// A steady stream of packets that all carry `interleaved`, one every `period`.
std::function<std::optional<SimPacket>(std::size_t)> sim_steady(std::vector<float> interleaved,
                                                                std::chrono::nanoseconds period,
                                                                std::uint16_t channels = 1,
                                                                std::size_t count = SIZE_MAX);

class SimBackend final : public AudioBackend {
 public:
  SimBackend();

  // Capture endpoints in the system's order; an error entry is an endpoint that cannot be read.
  void set_endpoints(std::vector<Result<EndpointInfo>> endpoints);
  void set_default_capture(Result<std::string> id);
  void set_loopback(Result<std::string> id);
  void set_connect_error(std::optional<std::string> text);
  void set_list_error(std::optional<std::string> text);

  // Attempts opened on `endpoint` take these in turn, then `fallback` (default: a device that
  // delivers nothing until stopped).
  void script(const std::string& endpoint, std::vector<SimAttempt> attempts);
  void set_fallback(const std::string& endpoint, SimAttempt attempt);

  // Every endpoint a stream was opened on, in order.
  std::vector<std::string> opened() const;
  std::size_t opened_count(const std::string& endpoint) const;

  // Delivers a default-device change to every subscriber, on the calling thread.
  void notify_default_change(DataFlow flow, DeviceRole role);

  Result<std::unique_ptr<DeviceSession>> connect() override;
  Result<std::unique_ptr<DeviceSubscription>> subscribe_default_changes(DefaultDeviceCallback callback) override;

  struct State;  // shared with the sessions and streams it hands out

 private:
  std::shared_ptr<State> state_;
};

}  // namespace brindle::audio
