/*
 * Reads and writes the capture choices kept as text settings: the microphone, lesson mode and the
 * default capture. On reading, none_when_empty turns an empty stored text into no value, so
 * callers have a single form of "not chosen" to handle. Storage errors are returned to the caller.
 */
#include "brindle/app/recording_settings.hpp"

#include "brindle/storage/settings.hpp"

namespace brindle::app {

namespace {

std::optional<std::string> none_when_empty(std::optional<std::string> value) {
  if (value && value->empty()) return std::nullopt;
  return value;
}

}  // namespace

Result<std::optional<std::string>> load_mic_device(storage::Storage& storage) {
  return none_when_empty(BRINDLE_TRY(storage::get_setting(storage, "mic_device_id")));
}

Status save_mic_device(storage::Storage& storage, const std::optional<std::string>& device_id) {
  return storage::set_setting(storage, "mic_device_id", device_id.value_or(""));
}

Result<bool> load_lesson_mode(storage::Storage& storage) {
  auto value = BRINDLE_TRY(storage::get_setting(storage, "lesson_mode"));
  // Only the exact text "1" switches the mode on. A missing setting compares unequal and reads as
  // off.
  return value == "1";
}

Result<std::optional<CaptureRequest>> load_default_capture(storage::Storage& storage) {
  auto kind = BRINDLE_TRY(storage::get_setting(storage, "default_capture_kind"));
  // The kind decides whether a default exists, so without one the source is not even read.
  if (!kind) return std::optional<CaptureRequest>();
  auto source = BRINDLE_TRY(storage::get_setting(storage, "default_capture_source"));
  return std::optional<CaptureRequest>(CaptureRequest{*kind, none_when_empty(std::move(source)), std::nullopt});
}

Status save_default_capture(storage::Storage& storage, const std::string& kind,
                            const std::optional<std::string>& source_id) {
  BRINDLE_TRYV(storage::set_setting(storage, "default_capture_kind", kind));
  return storage::set_setting(storage, "default_capture_source", source_id.value_or(""));
}

}  // namespace brindle::app
