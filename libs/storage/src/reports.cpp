/*
 * Stores and reads what an analysis yields for a recording, and clears it again. Most functions
 * are one statement run under the store's lock; clear_analysis takes the lock itself to keep
 * several statements together. Reports, commitments and mistakes are separate tables joined only
 * by the recording id, and lesson_stats combines two of them.
 */
#include "brindle/storage/reports.hpp"

#include "statement.hpp"

namespace brindle::storage {

using detail::execute;
using detail::execute_locked;
using detail::Statement;

// The recording id is the primary key of reports, so a second report hits the conflict and
// overwrites the three other columns in place.
Status upsert_report(Storage& storage, std::int64_t recording_id, std::string_view template_key,
                     std::string_view report_json, std::string_view model) {
  return execute_locked(storage,
                        "INSERT INTO reports (recording_id, template_key, report_json, model) "
                        "VALUES (?1, ?2, ?3, ?4) "
                        "ON CONFLICT(recording_id) DO UPDATE SET "
                        "template_key = excluded.template_key, "
                        "report_json = excluded.report_json, "
                        "model = excluded.model",
                        recording_id, template_key, report_json, model);
}

Result<std::optional<ReportRow>> get_report(Storage& storage, std::int64_t recording_id) {
  return detail::query_one_locked<ReportRow>(
      storage, "SELECT recording_id, template_key, report_json, model FROM reports WHERE recording_id = ?1",
      [](const Statement& s, ReportRow& row) {
        return s.columns(row.recording_id, row.template_key, row.report_json, row.model);
      },
      recording_id);
}

Status clear_analysis(Storage& storage, std::int64_t recording_id) {
  // The full-text rows go first: their ids come from the transcripts rows about to be removed.
  static constexpr std::string_view kStatements[] = {
      "DELETE FROM transcripts_fts WHERE rowid IN (SELECT id FROM transcripts WHERE recording_id = ?1)",
      "DELETE FROM transcripts WHERE recording_id = ?1",
      "DELETE FROM commitments WHERE recording_id = ?1",
      "DELETE FROM lesson_mistakes WHERE recording_id = ?1",
      "DELETE FROM report_entities WHERE recording_id = ?1",
      "DELETE FROM reports WHERE recording_id = ?1",
      "UPDATE recordings SET analysis_error = NULL WHERE id = ?1",
  };
  // Taken once for the whole loop, so no other thread sees a half-cleared recording. That is why
  // the loop calls execute with the open connection and not execute_locked, which would lock
  // again.
  auto db = BRINDLE_TRY(storage.lock());
  // Each statement has the recording id as its only parameter. The first failure ends the loop,
  // and earlier deletions stay.
  for (std::string_view sql : kStatements) BRINDLE_TRYV(execute(*db, sql, recording_id));
  return {};
}

// Here error is the recording's own column, while the argument goes to analysis_error. A row with
// error "interrupted" returns to 'error'; one with NULL becomes 'finalized'.
Status finish_analysis_with_error(Storage& storage, std::int64_t recording_id, std::string_view error) {
  return execute_locked(storage,
                        "UPDATE recordings SET status = CASE WHEN error IS NOT NULL THEN 'error' ELSE 'finalized' END, "
                        "analysis_error = ?2 WHERE id = ?1",
                        recording_id, error);
}

Status insert_commitment(Storage& storage, std::int64_t recording_id, std::string_view kind,
                         std::string_view direction, std::string_view text,
                         const std::optional<std::string>& assignee, const std::optional<std::string>& due) {
  return execute_locked(storage,
                        "INSERT INTO commitments (recording_id, kind, direction, text, assignee, due) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                        recording_id, kind, direction, text, assignee, due);
}

// Ordering by id gives insertion order, since the table has no time column.
Result<std::vector<Commitment>> list_commitments(Storage& storage, std::int64_t recording_id) {
  return detail::query_all_locked<Commitment>(
      storage,
      "SELECT id, recording_id, kind, direction, text, assignee, due, status "
      "FROM commitments WHERE recording_id = ?1 ORDER BY id ASC",
      [](const Statement& s, Commitment& c) {
        return s.columns(c.id, c.recording_id, c.kind, c.direction, c.text, c.assignee, c.due, c.status);
      },
      recording_id);
}

// The category is stored as given and later grouped byte for byte, so "Grammar" and "grammar"
// would count as two categories.
Status insert_lesson_mistake(Storage& storage, std::int64_t recording_id, std::string_view category,
                             std::string_view severity, std::string_view said, std::string_view correct,
                             std::string_view why) {
  return execute_locked(storage,
                        "INSERT INTO lesson_mistakes (recording_id, category, severity, said, correct, why) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                        recording_id, category, severity, said, correct, why);
}

// The inner query picks the lessons before any mistake is counted, so a lesson without mistakes
// still uses up one place of the limit. With limit 2 and lesson reports for recordings 9, 7 and 4,
// only 9 and 7 count; three mistakes of a category in 9 and one in 7 give total 4, lessons 2. A
// limit of 0 gives an empty list, and SQLite takes a negative one as no limit.
Result<std::vector<LessonMistakeStat>> lesson_stats(Storage& storage, std::int64_t limit) {
  return detail::query_all_locked<LessonMistakeStat>(
      storage,
      "SELECT category, COUNT(*) AS total, COUNT(DISTINCT recording_id) AS lessons "
      "FROM lesson_mistakes WHERE recording_id IN ("
      "SELECT recording_id FROM reports WHERE template_key = 'english_lesson' "
      "ORDER BY recording_id DESC LIMIT ?1) "
      "GROUP BY category "
      "ORDER BY total DESC, category ASC",
      [](const Statement& s, LessonMistakeStat& st) { return s.columns(st.category, st.total, st.lessons); },
      limit);
}

}  // namespace brindle::storage
