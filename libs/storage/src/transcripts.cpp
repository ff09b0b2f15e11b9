/*
 * Stores a recording's transcript segments and lists them by start time. Writing goes to two
 * tables, the segments themselves and a full-text index of their text, tied together by row id.
 */
#include "brindle/storage/transcripts.hpp"

#include "statement.hpp"

namespace brindle::storage {

using detail::Statement;

Status insert_segments(Storage& storage, std::int64_t recording_id, std::span<const NewSegment> segments) {
  // One hold for the whole list: nobody sees it half stored, and each last row id is our own.
  auto db = BRINDLE_TRY(storage.lock());
  for (const NewSegment& seg : segments) {
    BRINDLE_TRYV(detail::execute(*db,
                                 "INSERT INTO transcripts (recording_id, track, speaker, t_start_ms, t_end_ms, text) "
                                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                                 recording_id, seg.track, seg.speaker, seg.t_start_ms, seg.t_end_ms, seg.text));
    // Must be read before the next insert, which sets the connection's last row id again. Using it
    // as the index's rowid lets a text match lead back to its transcripts row.
    auto rowid = static_cast<std::int64_t>(sqlite3_last_insert_rowid(*db));
    BRINDLE_TRYV(detail::execute(*db, "INSERT INTO transcripts_fts(rowid, text) VALUES (?1, ?2)", rowid, seg.text));
  }
  return {};
}

Result<std::vector<TranscriptSegment>> list_segments(Storage& storage, std::int64_t recording_id) {
  return detail::query_all_locked<TranscriptSegment>(
      storage,
      "SELECT id, recording_id, track, speaker, t_start_ms, t_end_ms, text "
      "FROM transcripts WHERE recording_id = ?1 ORDER BY t_start_ms ASC",
      [](const Statement& s, TranscriptSegment& seg) {
        // Same order as the SELECT list, since columns reads by position.
        return s.columns(seg.id, seg.recording_id, seg.track, seg.speaker, seg.t_start_ms, seg.t_end_ms, seg.text);
      },
      recording_id);
}

}  // namespace brindle::storage
