/*
 * Checks how the SQLite store opens, upgrades, fails and survives a crash, using real files in
 * temporary folders. The expected schema is written out as data and compared with what SQLite
 * itself reports, both for a fresh file and for files built by running the first few migration
 * scripts by hand. Other tests act through the library's calls and inspect the same file over a
 * separate raw connection. The last two use one store from several threads at once and kill a
 * writing process to see that committed rows outlive it.
 */
#include "brindle/storage/storage.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "../src/migrations.hpp"
#include "brindle/encoding.hpp"
#include "brindle/storage/recordings.hpp"
#include "brindle/storage/scene_marks.hpp"
#include "db_helpers.hpp"

namespace {

using namespace brindle::storage;
using storage_test::RawDb;
using storage_test::StoreFixture;

// Columns as PRAGMA table_info gives them: cid|name|type|notnull|dflt_value|pk.
const std::vector<std::pair<std::string, std::vector<std::string>>> kSchema = {
    {"recordings",
     {"0|id|INTEGER|0|NULL|1", "1|started_at_utc|TEXT|1|NULL|0", "2|duration_ms|INTEGER|0|NULL|0",
      "3|status|TEXT|1|'recording'|0", "4|source_app|TEXT|0|NULL|0", "5|window_title|TEXT|0|NULL|0",
      "6|mode|TEXT|1|'cloud'|0", "7|mic_path|TEXT|1|NULL|0", "8|sys_path|TEXT|1|NULL|0",
      "9|tg_delivered|INTEGER|1|0|0", "10|error|TEXT|0|NULL|0", "11|capture_kind|TEXT|1|'none'|0",
      "12|video_path|TEXT|0|NULL|0", "13|video_error|TEXT|0|NULL|0", "14|deliverable_path|TEXT|0|NULL|0",
      "15|video_first_pts_ms|INTEGER|0|NULL|0", "16|analysis_error|TEXT|0|NULL|0", "17|uuid|TEXT|1|''|0",
      "18|is_lesson|INTEGER|1|0|0"}},
    {"scene_marks", {"0|id|INTEGER|0|NULL|1", "1|recording_id|INTEGER|1|NULL|0", "2|t_ms|INTEGER|1|NULL|0"}},
    {"settings", {"0|key|TEXT|0|NULL|1", "1|value|TEXT|1|NULL|0"}},
    {"transcripts",
     {"0|id|INTEGER|0|NULL|1", "1|recording_id|INTEGER|1|NULL|0", "2|track|TEXT|1|NULL|0",
      "3|speaker|TEXT|1|NULL|0", "4|t_start_ms|INTEGER|1|NULL|0", "5|t_end_ms|INTEGER|1|NULL|0",
      "6|text|TEXT|1|NULL|0"}},
    {"transcripts_fts", {"0|text||0|NULL|0"}},
    {"reports",
     {"0|recording_id|INTEGER|0|NULL|1", "1|template_key|TEXT|1|NULL|0", "2|report_json|TEXT|1|NULL|0",
      "3|model|TEXT|1|NULL|0"}},
    {"commitments",
     {"0|id|INTEGER|0|NULL|1", "1|recording_id|INTEGER|1|NULL|0", "2|kind|TEXT|1|NULL|0",
      "3|direction|TEXT|1|NULL|0", "4|text|TEXT|1|NULL|0", "5|assignee|TEXT|0|NULL|0", "6|due|TEXT|0|NULL|0",
      "7|status|TEXT|1|'open'|0"}},
    {"report_entities",
     {"0|id|INTEGER|0|NULL|1", "1|recording_id|INTEGER|1|NULL|0", "2|kind|TEXT|1|NULL|0",
      "3|payload_json|TEXT|1|NULL|0"}},
    {"lesson_mistakes",
     {"0|id|INTEGER|0|NULL|1", "1|recording_id|INTEGER|1|NULL|0", "2|category|TEXT|1|NULL|0",
      "3|severity|TEXT|1|NULL|0", "4|said|TEXT|1|NULL|0", "5|correct|TEXT|1|NULL|0", "6|why|TEXT|1|NULL|0"}},
};

// Everything in sqlite_master: type|name|tbl_name, the full-text index's own tables included.
const std::vector<std::string> kMaster = {
    "table|commitments|commitments",
    "index|idx_commitments_rec|commitments",
    "index|idx_lesson_mistakes_cat|lesson_mistakes",
    "index|idx_lesson_mistakes_rec|lesson_mistakes",
    "index|idx_transcripts_rec|transcripts",
    "table|lesson_mistakes|lesson_mistakes",
    "table|recordings|recordings",
    "index|recordings_uuid_uidx|recordings",
    "table|report_entities|report_entities",
    "table|reports|reports",
    "table|scene_marks|scene_marks",
    "table|settings|settings",
    "index|sqlite_autoindex_settings_1|settings",
    "table|transcripts|transcripts",
    "table|transcripts_fts|transcripts_fts",
    "table|transcripts_fts_config|transcripts_fts_config",
    "table|transcripts_fts_data|transcripts_fts_data",
    "table|transcripts_fts_docsize|transcripts_fts_docsize",
    "table|transcripts_fts_idx|transcripts_fts_idx",
};

// Gives one string per column, its fields joined by "|", which is the form kSchema is written in.
std::vector<std::string> table_info(RawDb& raw, const std::string& table) {
  return raw.rows("PRAGMA table_info(" + table + ")");
}

// Compares a file with kSchema and kMaster over its own connection, so it also works while a
// Storage is open on the file. The checks don't stop at the first mismatch, so one run shows all
// differences. A schema change has to be made in both tables and in the index and foreign key
// lists below.
void expect_final_schema(const std::filesystem::path& path) {
  RawDb raw(path);
  // user_version holds the number of scripts already applied, and six is the complete set.
  EXPECT_EQ(raw.one("PRAGMA user_version"), "6");
  for (const auto& [table, columns] : kSchema) EXPECT_EQ(table_info(raw, table), columns) << table;
  // Sorted by name, so a new entry in kMaster has to go in at its sorted place.
  EXPECT_EQ(raw.rows("SELECT type, name, tbl_name FROM sqlite_master ORDER BY name"), kMaster);
  // With content='transcripts' the index keeps no copy of the text and does not follow changes to
  // that table by itself; the code that writes transcripts must keep the two in step.
  EXPECT_EQ(raw.rows("SELECT sql FROM sqlite_master WHERE name = 'transcripts_fts'"),
            std::vector<std::string>{
                "CREATE VIRTUAL TABLE transcripts_fts USING fts5(text, content='transcripts', content_rowid='id')"});
  // Origin 'c' selects indexes made by CREATE INDEX and leaves out the automatic one behind the
  // primary key of settings. The fields are name, uniqueness flag and indexed columns, so
  // "recordings_uuid_uidx|1|uuid" is a unique index on uuid.
  EXPECT_EQ(raw.rows("SELECT l.name, l.\"unique\", (SELECT group_concat(name) FROM pragma_index_info(l.name)) "
                     "FROM sqlite_master m, pragma_index_list(m.name) l "
                     "WHERE m.type = 'table' AND l.origin = 'c' ORDER BY l.name"),
            (std::vector<std::string>{"idx_commitments_rec|0|recording_id", "idx_lesson_mistakes_cat|0|category",
                                      "idx_lesson_mistakes_rec|0|recording_id",
                                      "idx_transcripts_rec|0|recording_id,t_start_ms", "recordings_uuid_uidx|1|uuid"}));
  // Every foreign key points at recordings(id).
  EXPECT_EQ(raw.rows("SELECT m.name, f.\"table\", f.\"to\" FROM sqlite_master m, pragma_foreign_key_list(m.name) f "
                     "ORDER BY m.name"),
            (std::vector<std::string>{"commitments|recordings|id", "lesson_mistakes|recordings|id",
                                      "report_entities|recordings|id", "reports|recordings|id",
                                      "scene_marks|recordings|id", "transcripts|recordings|id"}));
  // WAL mode is recorded in the database file, so a connection that never asked for it still
  // reports it.
  EXPECT_EQ(storage_test::shell(path, "PRAGMA journal_mode;"), "wal\n");
}

// A file as an earlier version of the application left it: scripts 1..version and some rows.
void make_file_at_version(const std::filesystem::path& path, int version) {
  RawDb raw(path);
  // Entry i takes a file from version i to i + 1, so version 3 runs entries 0, 1 and 2. The
  // version must not exceed the number of scripts.
  for (int i = 0; i < version; ++i) raw.exec(std::string(brindle::storage::detail::kMigrations[static_cast<std::size_t>(i)]));
  // Tells a later open which scripts to skip; without it the open would start again from the first
  // one.
  raw.exec("PRAGMA user_version = " + std::to_string(version));
  for (int i = 1; i <= 3; ++i) {
    // Names just the columns that exist from version 1 on, so the same statement works at each
    // version and later columns take their defaults.
    raw.exec("INSERT INTO recordings (started_at_utc, status, mic_path, sys_path, duration_ms) VALUES "
             "('2023-01-0" + std::to_string(i) + "T00:00:00Z', 'finalized', '/m" + std::to_string(i) + "', '/s', 1000)");
  }
  if (version >= 2) {
    raw.exec("INSERT INTO scene_marks (recording_id, t_ms) VALUES (1, 500)");
    raw.exec("INSERT INTO settings (key, value) VALUES ('lesson_mode', '1')");
  }
  if (version >= 4) {
    raw.exec("INSERT INTO transcripts (recording_id, track, speaker, t_start_ms, t_end_ms, text) "
             "VALUES (1, 'mic', 'me', 0, 10, 'hello')");
    // The index row is added by hand under the rowid of its transcripts row, here 1, because the
    // index does not pick it up from the table.
    raw.exec("INSERT INTO transcripts_fts (rowid, text) VALUES (1, 'hello')");
    // Without a column list this relies on the order of the four columns: recording, template,
    // JSON and model.
    raw.exec("INSERT INTO reports VALUES (1, 'sales', '{}', 'm')");
    raw.exec("INSERT INTO commitments (recording_id, kind, direction, text) VALUES (1, 'task', 'mine', 'x')");
  }
}

TEST(StorageOpen, FreshFileHasTheWholeSchema) {
  brindle_test::TempDir dir;
  ASSERT_OK(Storage::open(dir / "brindle.db"));
  expect_final_schema(dir / "brindle.db");
}

// Each earlier version upgrades to the same schema without losing a row, and the rows that had
// no uuid get distinct ones.
TEST(StorageOpen, EarlierVersionsUpgradeKeepingRows) {
  for (int version = 1; version <= 5; ++version) {
    SCOPED_TRACE("version " + std::to_string(version));
    brindle_test::TempDir dir;
    auto path = dir / "brindle.db";
    make_file_at_version(path, version);
    auto storage = Storage::open(path);
    ASSERT_TRUE(storage) << storage.error().format_chain();
    // Run while the store is still open, so the checks read through a second connection.
    expect_final_schema(path);
    auto rows = list_recording_rows(**storage);
    ASSERT_OK(rows);
    ASSERT_EQ(rows->size(), 3u);
    std::set<std::string> uuids;
    for (const auto& r : *rows) {
      EXPECT_TRUE(brindle::is_uuid_v4(r.uuid)) << r.uuid;
      uuids.insert(r.uuid);
      EXPECT_EQ(r.status, RecordingStatus::Finalized);
      EXPECT_EQ(r.duration_ms, 1000);
      EXPECT_EQ(r.capture_kind, "none");
      EXPECT_FALSE(r.is_lesson);
    }
    // Three different values show that the rows were given their own uuids and not one shared
    // value, which the unique index would refuse.
    EXPECT_EQ(uuids.size(), 3u);
    // The list comes newest first, so the last of the three rows is the first one inserted, with
    // path "/m1".
    EXPECT_EQ((*rows)[2].mic_path, "/m1");
    RawDb raw(path);
    EXPECT_EQ(raw.one("SELECT count(*) FROM scene_marks"), version >= 2 ? "1" : "0");
    EXPECT_EQ(raw.one("SELECT count(*) FROM settings"), version >= 2 ? "1" : "0");
    // A word search rather than a count, to show that the index entries themselves still work
    // after the upgrade.
    EXPECT_EQ(raw.one("SELECT count(*) FROM transcripts_fts WHERE transcripts_fts MATCH 'hello'"),
              version >= 4 ? "1" : "0");
    // These are strings, so the plus joins them: one report and one commitment give "11", none of
    // either gives "00".
    EXPECT_EQ(raw.one("SELECT count(*) FROM reports") + raw.one("SELECT count(*) FROM commitments"),
              version >= 4 ? "11" : "00");
  }
}

TEST(StorageOpen, ReopenKeepsUuidsAndVersionAboveSixRunsNoScript) {
  brindle_test::TempDir dir;
  auto path = dir / "brindle.db";
  std::string first_uuid;
  {
    auto storage = Storage::open(path);
    ASSERT_OK(storage);
    // Created without a uuid, so the value read back two lines below was assigned by the store;
    // the second open must not replace it.
    auto id = create_recording(**storage, NewRecording{"t", {}, {}, "cloud", "/m", "/s", "none", false});
    ASSERT_OK(id);
    first_uuid = (*get_recording(**storage, *id))->uuid;
  }
  {
    auto storage = Storage::open(path);
    ASSERT_OK(storage);
    EXPECT_EQ((*list_recording_rows(**storage))[0].uuid, first_uuid);
  }
  // A version beyond the known scripts is accepted, and the open does not lower it to 6.
  RawDb(path).exec("PRAGMA user_version = 7");
  ASSERT_OK(Storage::open(path));
  EXPECT_EQ(RawDb(path).one("PRAGMA user_version"), "7");
}

TEST(StorageOpen, DuplicateUuidFailsTheOpen) {
  brindle_test::TempDir dir;
  auto path = dir / "brindle.db";
  // The scripts alone leave uuid without its unique index, or the three rows inserted here with
  // the default empty uuid would already clash. The open adds the index, and that is the step that
  // fails on the equal values set below.
  make_file_at_version(path, 6);
  RawDb(path).exec("UPDATE recordings SET uuid = 'same'");
  auto storage = Storage::open(path);
  ASSERT_FALSE(storage);
  // The message comes first and its cause follows after a colon. The extended code 2067 is 19 + 8
  // * 256: constraint error 19 with the detail for a unique index.
  EXPECT_EQ(storage.error().format_chain(),
            "UNIQUE constraint failed: recordings.uuid: constraint failed (code 2067)");
}

// A script that fails half-way leaves nothing of itself, so a later open can run it again.
TEST(StorageOpen, FailingScriptIsUndoneAndRetried) {
  brindle_test::TempDir dir;
  auto path = dir / "brindle.db";
  make_file_at_version(path, 3);
  // The fourth script creates a table of this name, so the upgrade from version 3 runs into it.
  RawDb(path).exec("CREATE TABLE transcripts (x)");
  auto storage = Storage::open(path);
  ASSERT_FALSE(storage);
  EXPECT_EQ(storage.error().chain().at(0), "table transcripts already exists");
  {
    RawDb raw(path);
    // Both the version and the columns must be as before the attempt, because a leftover column
    // would make the second run fail.
    EXPECT_EQ(raw.one("PRAGMA user_version"), "3");
    EXPECT_EQ(raw.one("SELECT count(*) FROM pragma_table_info('recordings') WHERE name = 'analysis_error'"), "0");
    // Removes the obstacle; the closing brace then ends this connection before the file is opened
    // again.
    raw.exec("DROP TABLE transcripts");
  }
  ASSERT_OK(Storage::open(path));
  expect_final_schema(path);
}

TEST(StorageOpen, NotADatabaseFailsAndIsLeftAlone) {
  brindle_test::TempDir dir;
  auto path = dir / "brindle.db";
  // The content must not be empty, since SQLite takes an empty file for a new database. 8192 bytes
  // without the SQLite header are recognised as something else.
  std::string junk(8192, 'x');
  brindle_test::write_file(path, junk);
  auto storage = Storage::open(path);
  ASSERT_FALSE(storage);
  EXPECT_EQ(storage.error().chain(),
            (std::vector<std::string>{"file is not a database", "file is not a database (code 26)"}));
  // A failed open must not overwrite or truncate a file that belongs to something else.
  EXPECT_EQ(brindle_test::read_file(path), junk);

  // SQLite creates a missing database file but not a missing folder.
  auto missing = Storage::open(dir / "no-such-folder" / "brindle.db");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain().at(0), "unable to open database file");
}

// Errors are SQLite's message with the extended code as their only cause.
TEST_F(StoreFixture, ErrorsCarrySqliteMessageAndExtendedCode) {
  // No recording 999 exists. SQLite normally leaves foreign keys unchecked until a connection
  // turns them on, so the refusal also shows that the store's connection does so. Code 787 is 19 +
  // 3 * 256, the constraint error with the foreign key detail.
  auto status = add_scene_mark(db(), 999, 10);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().chain(),
            (std::vector<std::string>{"FOREIGN KEY constraint failed", "constraint failed (code 787)"}));
  // The lock stays usable after a failing statement.
  EXPECT_TRUE(add_scene_mark(db(), add_recording(), 10));
}

TEST_F(StoreFixture, PoisonedLockFailsLaterOperations) {
  try {
    // The throw must happen while the guard is alive: the guard is destroyed during unwinding, and
    // that marks the lock as poisoned. Later operations then return an error instead of using a
    // connection whose state is in doubt.
    auto guard = db().lock();
    ASSERT_TRUE(guard);
    throw std::runtime_error("holder ends abnormally");
  } catch (const std::runtime_error&) {
  }
  auto rows = list_recording_rows(db());
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().format_chain(), "storage lock poisoned");
}

TEST_F(StoreFixture, RecoverInterruptedPutsRowsInAFinalState) {
  // The error field is SQL text, so a string carries its own single quotes and a null pointer
  // becomes NULL.
  struct Case {
    const char* status;
    const char* error;
    const char* want;  // status|error|analysis_error
  };
  // A row still recording becomes an error, and "interrupted" replaces any text it had, such as
  // 'disk'. The later working stages fall back to finalized, but an analyzing row with an error
  // text becomes an error and keeps that text. The last four states are already final and stay as
  // they are.
  const Case cases[] = {
      {"recording", nullptr, "error|interrupted|old"},
      {"recording", "'disk'", "error|interrupted|old"},
      {"transcribing", nullptr, "finalized|NULL|old"},
      {"transcribed", nullptr, "finalized|NULL|old"},
      {"analyzing", "'boom'", "error|boom|old"},
      {"analyzing", nullptr, "finalized|NULL|old"},
      {"analyzed", nullptr, "finalized|NULL|old"},
      {"finalized", nullptr, "finalized|NULL|old"},
      {"ready", nullptr, "ready|NULL|old"},
      {"rejected", nullptr, "rejected|NULL|old"},
      {"error", "'e'", "error|e|old"},
  };
  RawDb raw(path);
  for (const Case& c : cases) {
    std::int64_t id = add_recording();
    // Set by raw SQL to reach combinations of status and error directly. The text 'old' shows that
    // recovery leaves analysis_error alone.
    raw.exec("UPDATE recordings SET status = '" + std::string(c.status) + "', error = " +
             (c.error ? c.error : "NULL") + ", analysis_error = 'old' WHERE id = " + std::to_string(id));
  }
  auto changed = recover_interrupted(db());
  ASSERT_OK(changed);
  // The first seven cases are unfinished and change; the four final ones are not counted.
  EXPECT_EQ(*changed, 7u);
  auto got = raw.rows("SELECT status, error, analysis_error FROM recordings ORDER BY id");
  ASSERT_EQ(got.size(), std::size(cases));
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i], cases[i].want) << cases[i].status;
  }
  // After one pass no unfinished row is left, so running recovery again changes nothing.
  EXPECT_EQ(*recover_interrupted(db()), 0u);
}

// Concurrent inserts each get their own id back (read under the same lock hold).
TEST_F(StoreFixture, ConcurrentCreatesReturnTheirOwnIds) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread appends to its own list and no lock is needed
  // around them.
  std::vector<std::vector<std::pair<std::int64_t, std::string>>> made(4);
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop changes it. The rest is captured by
    // reference and stays alive until the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // A path unique to thread and round, such as "/t2_17", ties the returned id to the call
        // that made the row.
        std::string mic = "/t" + std::to_string(t) + "_" + std::to_string(i);
        auto id = create_recording(db(), NewRecording{"t", {}, {}, "cloud", mic, "/s", "none", false});
        // A failed insert is skipped here and shows up later as a list shorter than 50.
        if (id) made[static_cast<std::size_t>(t)].emplace_back(*id, mic);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::int64_t> ids;
  for (const auto& list : made) {
    ASSERT_EQ(list.size(), 50u);
    for (const auto& [id, mic] : list) {
      ids.insert(id);
      EXPECT_EQ((*get_recording(db(), id))->mic_path, mic);
    }
  }
  EXPECT_EQ(ids.size(), 200u);
}

// A writer killed with SIGKILL leaves a database that opens and holds every committed row.
TEST(StorageDurability, KillDuringWritesKeepsCommittedRows) {
  brindle_test::TempDir dir;
  auto path = dir / "brindle.db";
  // Creates the schema before the fork, so the child's own open finds a finished file.
  ASSERT_OK(Storage::open(path));
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipe_fds[0]);
    auto storage = Storage::open(path);
    // Uses _exit so the child does not run the test program's exit handlers. The codes 2, 3 and 4
    // tell which step failed when the parent prints the status.
    if (!storage) _exit(2);
    for (;;) {
      auto id = create_recording(**storage, NewRecording{"t", {}, {}, "cloud", "/m", "/s", "none", false});
      // An id is reported after both the insert and the status change have returned, so a reported
      // row must exist with status recording.
      if (!id || !set_status(**storage, *id, RecordingStatus::Recording)) _exit(3);
      // Reported only once committed.
      if (write(pipe_fds[1], &*id, sizeof *id) != sizeof *id) _exit(4);
    }
  }
  // The parent must give up its own write end, or the read loop after the kill would never reach
  // end of file.
  close(pipe_fds[1]);
  std::vector<std::int64_t> committed;
  // The parent first waits for 300 ids, so the kill lands while the child is busy writing; ids
  // still in the pipe are collected after it.
  std::int64_t id = 0;
  while (committed.size() < 300 && read(pipe_fds[0], &id, sizeof id) == sizeof id) committed.push_back(id);
  kill(child, SIGKILL);
  while (read(pipe_fds[0], &id, sizeof id) == sizeof id) committed.push_back(id);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // Death by signal proves that the writer was stopped from outside and did not leave through one
  // of its exit codes.
  ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended on its own: " << status;
  ASSERT_GE(committed.size(), 300u);

  auto storage = Storage::open(path);
  ASSERT_OK(storage);
  for (std::int64_t c : committed) EXPECT_TRUE(*get_recording(**storage, c)) << c;
  auto recovered = recover_interrupted(**storage);
  ASSERT_OK(recovered);
  // At least, not exactly: the kill may fall between a commit and its report, leaving a committed
  // row the parent never heard of.
  EXPECT_GE(*recovered, committed.size());
  EXPECT_EQ(storage_test::shell(path, "PRAGMA integrity_check;"), "ok\n");
}

}  // namespace
