/*
 * Lists the microphones to choose from: asks a session for the default and for all capture
 * endpoints, turns the readable ones into devices and sorts them with the default first, then by
 * name. A failed connection or listing fails the call.
 */
#include <algorithm>

#include <fmt/format.h>

#include "brindle/audio/audio_backend.hpp"
#include "brindle/audio/capture.hpp"
#include "brindle/audio/pulse_backend.hpp"

namespace brindle::audio {

void sort_capture_devices(std::vector<AudioDevice>& devices) {
  // The sort is stable, so devices with equal names keep the system's order.
  std::stable_sort(devices.begin(), devices.end(), [](const AudioDevice& a, const AudioDevice& b) {
    if (a.is_default != b.is_default) return a.is_default;
    return a.name < b.name;  // std::string compares bytes as unsigned: Latin before Cyrillic
  });
}

Result<std::vector<AudioDevice>> enumerate_capture_devices(AudioBackend& backend) {
  auto session = BRINDLE_TRY_CTX(backend.connect(), "MMDeviceEnumerator");
  // The default is best effort: without one no device is marked.
  auto default_id = session->default_capture_endpoint();
  auto endpoints = BRINDLE_TRY_CTX(session->list_capture_endpoints(), "EnumAudioEndpoints capture");
  std::vector<AudioDevice> devices;
  for (std::size_t i = 0; i < endpoints.size(); ++i) {
    if (!endpoints[i]) continue;
    const EndpointInfo& e = *endpoints[i];
    AudioDevice d;
    d.id = e.id;
    // The number is the position in the system's list, skipped endpoints included: a nameless
    // third endpoint gets 3 even when the first was unreadable.
    d.name = e.name && !e.name->empty() ? *e.name : fmt::format("Микрофон {}", i + 1);
    d.is_default = default_id && *default_id == e.id;
    devices.push_back(std::move(d));
  }
  sort_capture_devices(devices);
  return devices;
}

Result<std::vector<AudioDevice>> enumerate_capture_devices() { return enumerate_capture_devices(*pulse_backend()); }

}  // namespace brindle::audio
