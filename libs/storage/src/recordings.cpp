/*
 * Turns recordings into table rows and back. A row is inserted by create_recording, and the id it
 * returns is the key for the later updates, each a single statement run under the store's lock. An
 * update whose id has no row changes nothing and still succeeds. Both full reads share one column
 * list and one row reader, and statuses pass through one word table in both directions.
 */
#include "brindle/storage/recordings.hpp"

#include <array>
#include <utility>

#include "brindle/encoding.hpp"
#include "statement.hpp"

namespace brindle::storage {

using detail::execute_locked;
using detail::Statement;

namespace {

// Searched in both directions, so each status and each word may appear only once. The words are
// stored in existing rows and 'finalized' and 'error' also stand in SQL text, so renaming one here
// alone would make old rows read as Error. A new status needs an entry, or it would be written as
// "error".
constexpr std::array<std::pair<RecordingStatus, std::string_view>, 9> kStatusWords = {{
    {RecordingStatus::Recording, "recording"},
    {RecordingStatus::Finalized, "finalized"},
    {RecordingStatus::Transcribing, "transcribing"},
    {RecordingStatus::Transcribed, "transcribed"},
    {RecordingStatus::Analyzing, "analyzing"},
    {RecordingStatus::Analyzed, "analyzed"},
    {RecordingStatus::Ready, "ready"},
    {RecordingStatus::Rejected, "rejected"},
    {RecordingStatus::Error, "error"},
}};

// The order must match the arguments in read_recording, which go by position. The trailing space
// lets callers append "FROM ...".
constexpr std::string_view kSelectRecording =
    "SELECT id, uuid, started_at_utc, duration_ms, status, source_app, window_title, mode, "
    "mic_path, sys_path, error, capture_kind, video_path, video_error, deliverable_path, "
    "video_first_pts_ms, analysis_error, is_lesson ";

// The status is stored as a word, so it is read into a local string first and converted once all
// columns have been read.
Status read_recording(const Statement& s, Recording& r) {
  std::string status;
  BRINDLE_TRYV(s.columns(r.id, r.uuid, r.started_at_utc, r.duration_ms, status, r.source_app, r.window_title,
                         r.mode, r.mic_path, r.sys_path, r.error, r.capture_kind, r.video_path, r.video_error,
                         r.deliverable_path, r.video_first_pts_ms, r.analysis_error, r.is_lesson));
  r.status = status_from_word(status);
  return {};
}

}  // namespace

std::string_view status_word(RecordingStatus status) {
  for (const auto& [value, word] : kStatusWords) {
    if (value == status) return word;
  }
  // Reached only by a value that is not in the table.
  return "error";
}

RecordingStatus status_from_word(std::string_view word) {
  for (const auto& [value, known] : kStatusWords) {
    if (known == word) return value;
  }
  // An unknown word does not fail the read, so one odd row cannot block the whole list.
  return RecordingStatus::Error;
}

Result<std::int64_t> create_recording(Storage& storage, const NewRecording& row) {
  // Made before the lock is taken, so other users of the store do not wait for it.
  std::string uuid = uuid_v4();
  auto db = BRINDLE_TRY(storage.lock());
  // Columns not named here take their defaults: status 'recording', tg_delivered 0, and NULL for
  // the duration, errors and video fields.
  auto stmt = BRINDLE_TRY(Statement::prepare(
      *db,
      "INSERT INTO recordings (started_at_utc, source_app, window_title, mode, mic_path, sys_path, "
      "capture_kind, uuid, is_lesson) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"));
  // Fills ?1 to ?8 in argument order; the flag follows separately as ?9.
  BRINDLE_TRYV(stmt.bind_all(row.started_at_utc, row.source_app, row.window_title, row.mode,
                             row.mic_path, row.sys_path, row.capture_kind, uuid));
  BRINDLE_TRYV(stmt.bind_flag(9, row.is_lesson));
  BRINDLE_TRYV(stmt.run());
  // Read under the same lock hold, so it is this insert's id and not another thread's.
  return static_cast<std::int64_t>(sqlite3_last_insert_rowid(*db));
}

Status finalize_recording(Storage& storage, std::int64_t id, std::int64_t duration_ms) {
  return execute_locked(storage, "UPDATE recordings SET status = 'finalized', duration_ms = ?2 WHERE id = ?1", id,
                duration_ms);
}

// The text stays in the error column when the status changes later, and finish_analysis_with_error
// relies on it to tell a failed recording from a failed analysis.
Status set_recording_error(Storage& storage, std::int64_t id, std::string_view error) {
  return execute_locked(storage, "UPDATE recordings SET status = 'error', error = ?2 WHERE id = ?1", id, error);
}

Status set_status(Storage& storage, std::int64_t id, RecordingStatus status) {
  return execute_locked(storage, "UPDATE recordings SET status = ?2 WHERE id = ?1", id, status_word(status));
}

Status set_capture_kind(Storage& storage, std::int64_t id, std::string_view kind) {
  return execute_locked(storage, "UPDATE recordings SET capture_kind = ?2 WHERE id = ?1", id, kind);
}

// A call with a path and no error also wipes an earlier video_error, so pass both values each
// time.
Status set_video(Storage& storage, std::int64_t id, const std::optional<std::string>& video_path,
                 const std::optional<std::string>& video_error) {
  return execute_locked(storage, "UPDATE recordings SET video_path = ?2, video_error = ?3 WHERE id = ?1", id,
                video_path, video_error);
}

Status set_video_first_pts_ms(Storage& storage, std::int64_t id, std::int64_t ms) {
  return execute_locked(storage, "UPDATE recordings SET video_first_pts_ms = ?2 WHERE id = ?1", id, ms);
}

Status set_deliverable_path(Storage& storage, std::int64_t id, std::string_view path) {
  return execute_locked(storage, "UPDATE recordings SET deliverable_path = ?2 WHERE id = ?1", id, path);
}

// Only the reference is dropped: the file on disk and video_error are left alone.
Status clear_video_path(Storage& storage, std::int64_t id) {
  return execute_locked(storage, "UPDATE recordings SET video_path = NULL WHERE id = ?1", id);
}

Status clear_deliverable_path(Storage& storage, std::int64_t id) {
  return execute_locked(storage, "UPDATE recordings SET deliverable_path = NULL WHERE id = ?1", id);
}

Status set_tg_delivered(Storage& storage, std::int64_t id, bool delivered) {
  return execute_locked(storage, "UPDATE recordings SET tg_delivered = ?2 WHERE id = ?1", id,
                std::int64_t{delivered ? 1 : 0});
}

Result<std::optional<Recording>> get_recording(Storage& storage, std::int64_t id) {
  return detail::query_one_locked<Recording>(storage, std::string(kSelectRecording) + "FROM recordings WHERE id = ?1",
                                             read_recording, id);
}

Result<std::vector<Recording>> list_recording_rows(Storage& storage) {
  return detail::query_all_locked<Recording>(storage, std::string(kSelectRecording) + "FROM recordings ORDER BY id DESC",
                                             read_recording);
}

// The selected 1 is only a sign that a row exists. A NULL path never equals the argument, so
// recordings without video or deliverable cannot match through those columns.
Result<bool> is_recording_media_path(Storage& storage, std::string_view path) {
  // Plain "=" on TEXT compares with the BINARY collation: no case folding, no normalisation.
  auto found = BRINDLE_TRY(detail::query_one_locked<std::int64_t>(
      storage,
      "SELECT 1 FROM recordings WHERE mic_path = ?1 OR sys_path = ?1 OR video_path = ?1 "
      "OR deliverable_path = ?1 LIMIT 1",
      [](const Statement& s, std::int64_t& out) { return s.columns(out); }, path));
  return found.has_value();
}

}  // namespace brindle::storage
