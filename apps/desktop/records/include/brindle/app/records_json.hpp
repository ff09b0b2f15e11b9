#pragma once
// The written form of every record: keys in declaration order, every key always present, absent
// values as null. `to_json` gives the whole text of a reply, an event payload or a stored setting
// ("account_json" is to_json(AccountSnapshot), "tg_notify_contacts" to_json(vector<TgContact>)).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brindle/app/json_writer.hpp"
#include "brindle/app/records.hpp"

namespace brindle::app {

void write_json(JsonWriter& w, const Recording& v);
void write_json(JsonWriter& w, RecordingStatus v);
void write_json(JsonWriter& w, const TranscriptSegment& v);
void write_json(JsonWriter& w, const Commitment& v);
void write_json(JsonWriter& w, const LessonMistakeStat& v);
void write_json(JsonWriter& w, const AudioDevice& v);
void write_json(JsonWriter& w, const CaptureSource& v);
void write_json(JsonWriter& w, CaptureSourceKind v);
void write_json(JsonWriter& w, const CaptureRequest& v);
void write_json(JsonWriter& w, const AccountSnapshot& v);
void write_json(JsonWriter& w, const AuthStart& v);
void write_json(JsonWriter& w, const ClaimStatus& v);
void write_json(JsonWriter& w, const AiSettings& v);
void write_json(JsonWriter& w, const AiKeyCheck& v);
void write_json(JsonWriter& w, const TgNotifySettings& v);
void write_json(JsonWriter& w, const TgContact& v);
void write_json(JsonWriter& w, const NorvaneBridgeSettings& v);
void write_json(JsonWriter& w, const NorvaneProject& v);
void write_json(JsonWriter& w, const NorvanePushResult& v);
void write_json(JsonWriter& w, const Resp& v);
void write_json(JsonWriter& w, const RecordingsDirInfo& v);
void write_json(JsonWriter& w, const AnalysisView& v);
void write_json(JsonWriter& w, const MicLevel& v);
void write_json(JsonWriter& w, const PreviewFrame& v);
void write_json(JsonWriter& w, const AnalysisProgress& v);
void write_json(JsonWriter& w, const AnalysisDone& v);
void write_json(JsonWriter& w, const UpdateInfo& v);
// The forms the servers send, for their fakes in tests and for reading back.
void write_json(JsonWriter& w, const ClaimReadyBody& v);
void write_json(JsonWriter& w, const Wrap& v);
void write_json(JsonWriter& w, const PushResp& v);

// Plain results.
inline void write_json(JsonWriter& w, std::string_view v) { w.string(v); }
inline void write_json(JsonWriter& w, const std::string& v) { w.string(v); }
inline void write_json(JsonWriter& w, const char* v) { w.string(v); }
inline void write_json(JsonWriter& w, bool v) { w.boolean(v); }
inline void write_json(JsonWriter& w, std::int64_t v) { w.integer(v); }
inline void write_json(JsonWriter& w, std::int32_t v) { w.integer(v); }
inline void write_json(JsonWriter& w, std::uint8_t v) { w.unsigned_integer(v); }
inline void write_json(JsonWriter& w, std::uint32_t v) { w.unsigned_integer(v); }
inline void write_json(JsonWriter& w, std::uint64_t v) { w.unsigned_integer(v); }
inline void write_json(JsonWriter& w, float v) { w.f32(v); }
inline void write_json(JsonWriter& w, std::nullptr_t) { w.null(); }

template <class T>
void write_json(JsonWriter& w, const std::optional<T>& v) {
  if (v) {
    write_json(w, *v);
  } else {
    w.null();
  }
}

template <class T>
void write_json(JsonWriter& w, const std::vector<T>& list) {
  w.begin_array();
  for (const auto& item : list) write_json(w, item);
  w.end_array();
}

// The whole JSON text of a value.
template <class T>
std::string to_json(const T& v) {
  JsonWriter w;
  write_json(w, v);
  return w.take();
}

}  // namespace brindle::app
