/*
 * Holds the SQL that builds the database schema step by step. The first script creates recordings;
 * the later ones add columns to it and create tables whose recording_id refers to its id. The
 * scripts depend on each other, so they must run in order and once each: an ALTER TABLE needs the
 * table from script 1, and a second run would fail on a table or column that already exists. The
 * foreign keys name no delete action, so while they are enforced a recording cannot be deleted
 * before its dependent rows.
 */
#include "migrations.hpp"

namespace brindle::storage::detail {

// The index is one less than the version reached: a file at version 4 still needs elements 4 and
// 5. Add a change as a new script and raise the size here and in the header; an edit to an old
// script would not reach files already past it. SQLite adds a NOT NULL column only with a non-NULL
// default, hence 'none', '' and 0. The table transcripts_fts takes its content from transcripts by
// id, so code that changes one must change the other.
const std::array<std::string_view, 6> kMigrations = {
    // 1
    R"sql(
CREATE TABLE recordings (
  id INTEGER PRIMARY KEY,
  started_at_utc TEXT NOT NULL,
  duration_ms INTEGER,
  status TEXT NOT NULL DEFAULT 'recording',
  source_app TEXT,
  window_title TEXT,
  mode TEXT NOT NULL DEFAULT 'cloud',
  mic_path TEXT NOT NULL,
  sys_path TEXT NOT NULL,
  tg_delivered INTEGER NOT NULL DEFAULT 0,
  error TEXT
);
)sql",
    // 2
    R"sql(
ALTER TABLE recordings ADD COLUMN capture_kind TEXT NOT NULL DEFAULT 'none';
ALTER TABLE recordings ADD COLUMN video_path TEXT;
ALTER TABLE recordings ADD COLUMN video_error TEXT;
ALTER TABLE recordings ADD COLUMN deliverable_path TEXT;
CREATE TABLE scene_marks (
  id INTEGER PRIMARY KEY,
  recording_id INTEGER NOT NULL REFERENCES recordings(id),
  t_ms INTEGER NOT NULL
);
CREATE TABLE settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
)sql",
    // 3
    R"sql(
ALTER TABLE recordings ADD COLUMN video_first_pts_ms INTEGER;
)sql",
    // 4
    R"sql(
ALTER TABLE recordings ADD COLUMN analysis_error TEXT;
CREATE TABLE transcripts (
  id INTEGER PRIMARY KEY,
  recording_id INTEGER NOT NULL REFERENCES recordings(id),
  track TEXT NOT NULL,
  speaker TEXT NOT NULL,
  t_start_ms INTEGER NOT NULL,
  t_end_ms INTEGER NOT NULL,
  text TEXT NOT NULL
);
CREATE INDEX idx_transcripts_rec ON transcripts(recording_id, t_start_ms);
CREATE VIRTUAL TABLE transcripts_fts USING fts5(text, content='transcripts', content_rowid='id');
CREATE TABLE reports (
  recording_id INTEGER PRIMARY KEY REFERENCES recordings(id),
  template_key TEXT NOT NULL,
  report_json TEXT NOT NULL,
  model TEXT NOT NULL
);
CREATE TABLE commitments (
  id INTEGER PRIMARY KEY,
  recording_id INTEGER NOT NULL REFERENCES recordings(id),
  kind TEXT NOT NULL,
  direction TEXT NOT NULL,
  text TEXT NOT NULL,
  assignee TEXT,
  due TEXT,
  status TEXT NOT NULL DEFAULT 'open'
);
CREATE INDEX idx_commitments_rec ON commitments(recording_id);
CREATE TABLE report_entities (
  id INTEGER PRIMARY KEY,
  recording_id INTEGER NOT NULL REFERENCES recordings(id),
  kind TEXT NOT NULL,
  payload_json TEXT NOT NULL
);
)sql",
    // 5
    R"sql(
-- uuid: the recording's stable identity made on this client (a version 4 UUID, generated when a
-- row is created or backfilled); the account server counts its usage quota by it. The default ''
-- keeps adding the column cheap: every open fills the empty values and then puts the unique
-- index on the column.
ALTER TABLE recordings ADD COLUMN uuid TEXT NOT NULL DEFAULT '';
)sql",
    // 6
    R"sql(
-- A learner's mistakes live in a table of their own, not inside the report, so that statistics of
-- repeated mistakes over several lessons come from an ordinary query; a language model asked to
-- compare with earlier lessons makes such statistics up.
CREATE TABLE lesson_mistakes (
  id INTEGER PRIMARY KEY,
  recording_id INTEGER NOT NULL REFERENCES recordings(id),
  category TEXT NOT NULL,
  severity TEXT NOT NULL,
  said TEXT NOT NULL,
  correct TEXT NOT NULL,
  why TEXT NOT NULL
);
CREATE INDEX idx_lesson_mistakes_rec ON lesson_mistakes(recording_id);
CREATE INDEX idx_lesson_mistakes_cat ON lesson_mistakes(category);
-- The lesson flag is fixed on the recording when it starts: the "lesson_mode" setting is global
-- and means "now", so turning the switch off after a lesson would otherwise lose the flag and the
-- analysis would follow the general template.
ALTER TABLE recordings ADD COLUMN is_lesson INTEGER NOT NULL DEFAULT 0;
)sql",
};

}  // namespace brindle::storage::detail
