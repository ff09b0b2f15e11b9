#include "capture_open.hpp"

namespace brindle::audio {

Result<std::string> open_capture_device(DeviceSession& session, const std::optional<std::string>& device_id) {
  // A chosen device that is gone is replaced by the default one without notice.
  if (device_id && !device_id->empty() && session.capture_endpoint_exists(*device_id)) return *device_id;
  return session.default_capture_endpoint();
}

Result<std::unique_ptr<CaptureStream>> open_track_stream(DeviceSession& session, TrackKind kind,
                                                         const std::optional<std::string>& device_id) {
  std::string endpoint;
  if (kind == TrackKind::System) {
    endpoint = BRINDLE_TRY(session.default_loopback_endpoint());
  } else {
    endpoint = BRINDLE_TRY(open_capture_device(session, device_id));
  }
  return session.open_stream(endpoint);
}

}  // namespace brindle::audio
