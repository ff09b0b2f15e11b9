/*
 * Runs SQLite prepared statements for the store and turns result codes into error values. A caller
 * gets a Statement from prepare, binds its parameters, calls step until it gives false, and reads
 * the current row with get between steps. The Statement owns its sqlite3_stmt, while the
 * connection is borrowed. Failures of bind and step go through sqlite_error, which reads the
 * connection's last error and so has to run before another call on that connection.
 */
#include "statement.hpp"

#include <fmt/format.h>

#include <utility>

namespace brindle::storage::detail {

Error sqlite_error(sqlite3* db, int rc) {
  // With extended result codes on, the connection's code is the extended one; a failure with no
  // connection (out of memory at open) has only `rc`.
  int code = db ? sqlite3_extended_errcode(db) : rc;
  // The connection may hold no error although the call failed; the returned code then stands in.
  if (code == SQLITE_OK) code = rc;
  std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  Error error(fmt::format("{} (code {})", sqlite3_errstr(code), code));
  // A broken foreign key reads "FOREIGN KEY constraint failed" on the outside, with "constraint
  // failed (code 787)" as its cause.
  return std::move(error).context(std::move(message));
}

Result<Statement> Statement::prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed, so `sql` needs no terminating NUL. With no tail pointer asked for, text
  // after the first statement is ignored.
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    Error error = sqlite_error(db, rc);
    sqlite3_finalize(stmt);
    return fail(std::move(error));
  }
  return Statement(db, stmt);
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

// The source is left with a null handle, so the statement is finalized once.
Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}

static Status bind_result(sqlite3* db, int rc) {
  if (rc != SQLITE_OK) return fail(sqlite_error(db, rc));
  return {};
}

Status Statement::bind(int index, std::int64_t value) {
  return bind_result(db_, sqlite3_bind_int64(stmt_, index, value));
}

Status Statement::bind(int index, std::string_view value) {
  // SQLite copies the bytes, so `value` may be gone by the time step runs.
  return bind_result(db_, sqlite3_bind_text64(stmt_, index, value.data(), value.size(),
                                              SQLITE_TRANSIENT, SQLITE_UTF8));
}

Status Statement::bind(int index, const std::optional<std::string>& value) {
  if (!value) return bind_result(db_, sqlite3_bind_null(stmt_, index));
  return bind(index, std::string_view(*value));
}

Status Statement::bind_flag(int index, bool value) {
  return bind(index, std::int64_t{value ? 1 : 0});
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(sqlite_error(db_, rc));
}

Status Statement::run() {
  while (BRINDLE_TRY(step())) {
  }
  return {};
}

static const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

Error Statement::type_error(int column, int found) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return Error(fmt::format("invalid column type {} at index {}, name: {}", type_name(found), column,
                           name ? name : "?"));
}

Status Statement::get(int column, std::int64_t& out) const {
  int type = sqlite3_column_type(stmt_, column);
  // Checked before the read, since SQLite would convert instead of failing: the text 'long' would
  // come back as 0.
  if (type != SQLITE_INTEGER) return fail(type_error(column, type));
  out = sqlite3_column_int64(stmt_, column);
  return {};
}

Status Statement::get(int column, std::optional<std::int64_t>& out) const {
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) {
    out.reset();
    return {};
  }
  return get(column, out.emplace());
}

Status Statement::get(int column, std::string& out) const {
  int type = sqlite3_column_type(stmt_, column);
  if (type != SQLITE_TEXT) return fail(type_error(column, type));
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  // Text is fetched before its length, so the count belongs to the UTF-8 form; embedded NULs
  // survive.
  out.assign(data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
  return {};
}

Status Statement::get(int column, std::optional<std::string>& out) const {
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) {
    out.reset();
    return {};
  }
  return get(column, out.emplace());
}

Status Statement::get(int column, bool& out) const {
  std::int64_t value = 0;
  BRINDLE_TRYV(get(column, value));
  out = value != 0;
  return {};
}

}  // namespace brindle::storage::detail
