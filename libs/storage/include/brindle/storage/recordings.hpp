#pragma once
// Rows of the recordings table: created when the audio recorder starts, finalised or marked
// failed when it stops, and moved through the analysis states by the pipeline.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brindle/error.hpp"
#include "brindle/storage/storage.hpp"

namespace brindle::storage {

enum class RecordingStatus {
  Recording,
  Finalized,
  Transcribing,
  Transcribed,
  Analyzing,
  Analyzed,
  Ready,
  Rejected,
  Error,
};

// The stored word: "recording", "finalized", ..., "error".
std::string_view status_word(RecordingStatus status);
// Exact, case-sensitive match of the nine words; any other text is Error.
RecordingStatus status_from_word(std::string_view word);

// One row as the rest of the system sees it (tg_delivered is not part of it).
struct Recording {
  std::int64_t id = 0;
  std::string uuid;
  std::string started_at_utc;
  std::optional<std::int64_t> duration_ms;
  RecordingStatus status = RecordingStatus::Recording;
  std::optional<std::string> source_app;
  std::optional<std::string> window_title;
  std::string mode;
  std::string mic_path;
  std::string sys_path;
  std::optional<std::string> error;
  std::string capture_kind;
  std::optional<std::string> video_path;
  std::optional<std::string> video_error;
  std::optional<std::string> deliverable_path;
  std::optional<std::int64_t> video_first_pts_ms;
  std::optional<std::string> analysis_error;
  bool is_lesson = false;

  bool operator==(const Recording&) const = default;
};

// What the audio recorder hands in to create a row; the store makes the uuid.
struct NewRecording {
  std::string started_at_utc;
  std::optional<std::string> source_app;
  std::optional<std::string> window_title;
  std::string mode;
  std::string mic_path;
  std::string sys_path;
  std::string capture_kind;
  bool is_lesson = false;
};

// Inserts a row in status "recording" with a fresh uuid; returns its id.
Result<std::int64_t> create_recording(Storage& storage, const NewRecording& row);
Status finalize_recording(Storage& storage, std::int64_t id, std::int64_t duration_ms);
Status set_recording_error(Storage& storage, std::int64_t id, std::string_view error);
Status set_status(Storage& storage, std::int64_t id, RecordingStatus status);
Status set_capture_kind(Storage& storage, std::int64_t id, std::string_view kind);
// Writes both columns; an absent value stores NULL.
Status set_video(Storage& storage, std::int64_t id, const std::optional<std::string>& video_path,
                 const std::optional<std::string>& video_error);
Status set_video_first_pts_ms(Storage& storage, std::int64_t id, std::int64_t ms);
Status set_deliverable_path(Storage& storage, std::int64_t id, std::string_view path);
Status clear_video_path(Storage& storage, std::int64_t id);
Status clear_deliverable_path(Storage& storage, std::int64_t id);
Status set_tg_delivered(Storage& storage, std::int64_t id, bool delivered);

// None when no row has the id.
Result<std::optional<Recording>> get_recording(Storage& storage, std::int64_t id);
// Every row, newest (highest id) first; one unreadable row fails the whole list.
Result<std::vector<Recording>> list_recording_rows(Storage& storage);
// Whether some row holds `path`, byte for byte, as its mic_path, sys_path, video_path or
// deliverable_path: the media files the interface may play.
Result<bool> is_recording_media_path(Storage& storage, std::string_view path);

}  // namespace brindle::storage
