/*
 * Starts a real application state in a temporary folder and lets tests reach its SQLite file
 * behind the application's back. The SQL helpers open a connection per call, so they see committed
 * data only, and the triggers they create live in the database and also act on the application's
 * own writes. SetUp has to succeed before the other helpers are used, since it creates the
 * database.
 */
#include "remote_fixture.hpp"

#include <sqlite3.h>

#include <cstdlib>

#include "brindle/audio/sim_backend.hpp"

namespace remote_test {

void RemoteTest::SetUp() {
  // Must come before init, so that a configuration path looked up from the environment during
  // start-up lies in the temporary folder.
  setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  brindle::app::AppStateInit setup;
  setup.audio_backend = std::make_shared<brindle::audio::SimBackend>();
  // Reports maintenance as done at once without touching the storage it is given.
  setup.seams.maintenance = [](std::shared_ptr<brindle::storage::Storage>,
                               brindle::Sender<brindle::Unit> done) { done.try_send(brindle::Unit{}); };
  auto made = brindle::app::AppState::init(dir / "data", std::move(setup));
  ASSERT_TRUE(made) << made.error().format_chain();
  state_ = *made;
}

namespace {

std::vector<std::string> query_db(const std::filesystem::path& db, const std::string& sql) {
  std::vector<std::string> out;
  sqlite3* c = nullptr;
  EXPECT_EQ(sqlite3_open((db).c_str(), &c), SQLITE_OK);
  sqlite3_busy_timeout(c, 5000);
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(c, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(c);
  // Starting from SQLITE_ROW means a failed prepare, which skips the loop, also fails the
  // SQLITE_DONE check below.
  int rc = SQLITE_ROW;
  while (st != nullptr && (rc = sqlite3_step(st)) == SQLITE_ROW) {
    const auto* text = sqlite3_column_text(st, 0);
    out.push_back(text ? std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(st, 0))
                       : "NULL");
  }
  EXPECT_EQ(rc, SQLITE_DONE) << sqlite3_errmsg(c);
  // The statement has to go first: sqlite3_close refuses to close a connection that still has one.
  sqlite3_finalize(st);
  sqlite3_close(c);
  return out;
}

}  // namespace

void RemoteTest::exec(const std::string& sql) {
  sqlite3* c = nullptr;
  ASSERT_EQ(sqlite3_open((dir / "data" / "brindle.db").c_str(), &c), SQLITE_OK);
  sqlite3_busy_timeout(c, 5000);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(c, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(c);
}

std::vector<std::string> RemoteTest::query(const std::string& sql) {
  return query_db(dir / "data" / "brindle.db", sql);
}

std::string RemoteTest::raw_setting(const std::string& key) {
  auto r = query_db(dir / "data" / "brindle.db", "SELECT value FROM settings WHERE key = '" + key + "'");
  return r.empty() ? "<absent>" : r.front();
}

void RemoteTest::block_writes(const std::string& key) {
  // Both events are needed because a save may insert a new row or update an existing one. The key
  // becomes part of the trigger names, which unblock_writes rebuilds to drop them.
  for (const char* when : {"INSERT", "UPDATE"}) {
    exec("CREATE TRIGGER block_" + std::string(when) + "_" + key + " BEFORE " + when +
         " ON settings WHEN NEW.key = '" + key + "' BEGIN SELECT RAISE(ABORT, 'blocked " + key +
         "'); END;");
  }
}

void RemoteTest::unblock_writes(const std::string& key) {
  exec("DROP TRIGGER block_INSERT_" + key + "; DROP TRIGGER block_UPDATE_" + key + ";");
}

void RemoteTest::record_writes() {
  exec("CREATE TABLE write_log (n INTEGER PRIMARY KEY, key TEXT);"
       "CREATE TRIGGER log_ins AFTER INSERT ON settings BEGIN INSERT INTO write_log (key) VALUES (NEW.key); END;"
       "CREATE TRIGGER log_upd AFTER UPDATE ON settings BEGIN INSERT INTO write_log (key) VALUES (NEW.key); END;");
}

// Needs record_writes first, which creates the table. Reading doesn't clear the log.
std::vector<std::string> RemoteTest::writes() {
  return query_db(dir / "data" / "brindle.db", "SELECT key FROM write_log ORDER BY n");
}

void expect_no_secret(const std::string& text, const std::vector<std::string>& secrets) {
  for (const auto& s : secrets) EXPECT_EQ(text.find(s), std::string::npos) << "secret " << s << " in: " << text;
}

}  // namespace remote_test
