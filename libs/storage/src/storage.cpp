/*
 * Opens the store's SQLite connection, brings its schema up to date and hands the connection out
 * under a lock. Opening sets the connection's options first, then runs the pending migrations, and
 * gives the handle to a Storage object last, so a failure on the way closes it. Later work reaches
 * the connection through lock(). Recovery is a separate call that settles recordings left in an
 * unfinished status.
 */
#include "brindle/storage/storage.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

#include <memory>
#include <vector>

#include "brindle/encoding.hpp"
#include "migrations.hpp"
#include "statement.hpp"

namespace brindle::storage {

using detail::execute;
using detail::sqlite_error;
using detail::Statement;

namespace {

struct CloseConnection {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, CloseConnection>;

// Runs a batch of statements (no parameters, no rows wanted).
Status exec_batch(sqlite3* db, const std::string& sql) {
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(sqlite_error(db, rc));
  return {};
}

// Script and version step commit together: a script that fails half-way leaves nothing behind,
// so the next open simply runs it again instead of tripping over its own first statements.
Status run_migration(sqlite3* db, int number) {
  std::string batch = fmt::format("BEGIN;\n{}\nPRAGMA user_version = {};\nCOMMIT;",
                                  detail::kMigrations[static_cast<std::size_t>(number - 1)], number);
  Status status = exec_batch(db, batch);
  // A batch stops at its first failing statement, which can leave the transaction open; autocommit
  // is off just then. The error in `status` was built earlier, so the rollback cannot replace its
  // message.
  if (!status && !sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  return status;
}

Status backfill_uuids(sqlite3* db) {
  // The ids are collected first, so no SELECT is still walking the table while its rows are
  // updated.
  std::vector<std::int64_t> ids;
  {
    auto select = BRINDLE_TRY(Statement::prepare(db, "SELECT id FROM recordings WHERE uuid = '' OR uuid IS NULL"));
    ids = BRINDLE_TRY(detail::read_all<std::int64_t>(select, [](const Statement& s, std::int64_t& id) { return s.get(0, id); }));
  }
  for (std::int64_t id : ids) {
    BRINDLE_TRYV(execute(db, "UPDATE recordings SET uuid = ?1 WHERE id = ?2", uuid_v4(), id));
  }
  return {};
}

Status migrate(sqlite3* db) {
  std::int64_t version = 0;
  {
    auto stmt = BRINDLE_TRY(Statement::prepare(db, "PRAGMA user_version"));
    if (BRINDLE_TRY(stmt.step())) BRINDLE_TRYV(stmt.get(0, version));
  }
  // Migration numbers start at 1: a file at version 2 runs 3 and up, and a new file, at version 0,
  // runs them all.
  for (int i = 1; i <= static_cast<int>(detail::kMigrations.size()); ++i) {
    if (version < i) BRINDLE_TRYV(run_migration(db, i));
  }
  // Has to come before the unique index, which two rows with an empty uuid would break.
  BRINDLE_TRYV(backfill_uuids(db));
  return execute(db, "CREATE UNIQUE INDEX IF NOT EXISTS recordings_uuid_uidx ON recordings(uuid);");
}

}  // namespace

Storage::Storage(sqlite3* db) : db_(db), raw_(db) {}

Storage::~Storage() { sqlite3_close_v2(raw_); }

Result<Storage::Guard> Storage::lock() {
  auto guard = db_.lock();
  if (!guard) return fail("storage lock poisoned");
  return std::move(*guard);
}

Result<std::shared_ptr<Storage>> Storage::open(const std::filesystem::path& path) {
  sqlite3* raw = nullptr;
  // NOMUTEX turns off SQLite's own locking of the connection, so threads sharing it depend on
  // lock().
  int rc = sqlite3_open_v2(path.string().c_str(), &raw,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                               SQLITE_OPEN_NOMUTEX,
                           nullptr);
  // Wrapped before `rc` is checked, because a failed open usually still returns a handle that must
  // be closed.
  Connection db(raw);
  if (rc != SQLITE_OK) return fail(sqlite_error(raw, rc));
  sqlite3_extended_result_codes(raw, 1);
  rc = sqlite3_busy_timeout(raw, 5000);
  if (rc != SQLITE_OK) return fail(sqlite_error(raw, rc));
  // The mode the pragma reports back is not looked at.
  BRINDLE_TRYV(execute(raw, "PRAGMA journal_mode=WAL"));
  // SQLite keeps this setting per connection, and ignores a change to it inside a transaction.
  BRINDLE_TRYV(execute(raw, "PRAGMA foreign_keys=1"));
  BRINDLE_TRYV(migrate(raw));
  return std::shared_ptr<Storage>(new Storage(db.release()));
}

Result<std::uint64_t> recover_interrupted(Storage& storage) {
  auto db = BRINDLE_TRY(storage.lock());
  BRINDLE_TRYV(execute(*db, "UPDATE recordings SET status = 'error', error = 'interrupted' WHERE status = 'recording'"));
  // Read before the second update, which resets the count. One row in 'recording' and two in
  // 'analyzing' give 1 + 2 = 3.
  auto changed = static_cast<std::uint64_t>(sqlite3_changes64(*db));
  BRINDLE_TRYV(execute(*db,
                       "UPDATE recordings SET status = CASE WHEN error IS NOT NULL THEN 'error' ELSE 'finalized' END "
                       "WHERE status IN ('transcribing', 'transcribed', 'analyzing', 'analyzed')"));
  return changed + static_cast<std::uint64_t>(sqlite3_changes64(*db));
}

}  // namespace brindle::storage
