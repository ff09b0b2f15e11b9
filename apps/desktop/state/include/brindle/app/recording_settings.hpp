#pragma once
// The recording view's remembered choices, stored as settings texts and read on use: the
// microphone, the lesson flag and the default capture. Values are stored and read as they are,
// never trimmed; every error is the store's.
#include <optional>
#include <string>

#include "brindle/app/records.hpp"
#include "brindle/error.hpp"
#include "brindle/storage/storage.hpp"

namespace brindle::app {

// None when unset or empty (the default microphone); any other value, blanks included, is the id.
Result<std::optional<std::string>> load_mic_device(storage::Storage& storage);
// None is stored as the empty text.
Status save_mic_device(storage::Storage& storage, const std::optional<std::string>& device_id);

// On exactly when "lesson_mode" is "1".
Result<bool> load_lesson_mode(storage::Storage& storage);

// None when "default_capture_kind" is unset; the kind as stored (even empty), the source id or
// none when empty, never a title.
Result<std::optional<CaptureRequest>> load_default_capture(storage::Storage& storage);
// The kind first, then the source (none: the empty text); a failed first write stores nothing.
Status save_default_capture(storage::Storage& storage, const std::string& kind,
                            const std::optional<std::string>& source_id);

}  // namespace brindle::app
