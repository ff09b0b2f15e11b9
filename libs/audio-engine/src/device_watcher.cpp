/*
 * Translates default-device changes into the track they affect and passes it to the watcher's
 * callback; other flow and role pairs are ignored. The subscribed closure shares ownership of the
 * watcher, keeping it alive as long as the closure exists.
 */
#include "brindle/audio/device_watcher.hpp"

#include "brindle/log.hpp"

namespace brindle::audio {

void DeviceChangeWatcher::on_default_device_changed(DataFlow flow, DeviceRole role) const {
  TrackKind kind;
  if (flow == DataFlow::Capture && role == DeviceRole::Communications) {
    kind = TrackKind::Mic;
  } else if (flow == DataFlow::Render && role == DeviceRole::Console) {
    kind = TrackKind::System;
  } else {
    return;
  }
  // An exception is logged here so that it does not escape into the backend's notifying code.
  try {
    if (callback_) callback_(kind);
  } catch (...) {
    log_brindle("device-change callback panicked");
  }
}

Result<std::unique_ptr<DeviceSubscription>> register_device_watcher(AudioBackend& backend,
                                                                   std::shared_ptr<DeviceChangeWatcher> watcher) {
  return backend.subscribe_default_changes(
      [watcher = std::move(watcher)](DataFlow flow, DeviceRole role) { watcher->on_default_device_changed(flow, role); });
}

}  // namespace brindle::audio
