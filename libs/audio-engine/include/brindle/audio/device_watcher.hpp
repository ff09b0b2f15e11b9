#pragma once
// The default-device watcher: a change of the default microphone or of the default output calls
// the application's callback with the track that has to reopen its device.
#include <functional>
#include <memory>

#include "brindle/audio/audio_backend.hpp"
#include "brindle/audio/track_kind.hpp"
#include "brindle/error.hpp"

namespace brindle::audio {

// Safe to call from any thread.
using DeviceChangeCallback = std::function<void(TrackKind)>;

class DeviceChangeWatcher {
 public:
  explicit DeviceChangeWatcher(DeviceChangeCallback callback) : callback_(std::move(callback)) {}

  // A new default communications microphone calls the callback with Mic, a new default console
  // output with System; other changes do nothing. An exception of the callback is logged and
  // dropped, so the notifying thread is never disturbed.
  void on_default_device_changed(DataFlow flow, DeviceRole role) const;

 private:
  DeviceChangeCallback callback_;
};

// Registers the watcher for the backend's default-device notifications; they last as long as
// the returned subscription. Succeeds without a reachable server, which is then awaited.
Result<std::unique_ptr<DeviceSubscription>> register_device_watcher(AudioBackend& backend,
                                                                   std::shared_ptr<DeviceChangeWatcher> watcher);

}  // namespace brindle::audio
