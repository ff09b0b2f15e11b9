#pragma once
// Prepared statements of the store: bound by position, read by position with the column's type
// checked, and SQLite's failures turned into the store's error form.
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brindle/error.hpp"
#include "brindle/storage/storage.hpp"

namespace brindle::storage::detail {

// SQLite's message, with the extended result code (its description and number) as the cause.
Error sqlite_error(sqlite3* db, int rc);

class Statement {
 public:
  static Result<Statement> prepare(sqlite3* db, std::string_view sql);
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement& operator=(Statement&&) = delete;

  // Parameters are numbered from 1, as ?1, ?2, ...
  Status bind(int index, std::int64_t value);
  Status bind(int index, std::string_view value);
  Status bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Status bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Status bind(int index, const std::optional<std::string>& value);
  Status bind_flag(int index, bool value);

  template <class... Values>
  Status bind_all(const Values&... values) {
    int index = 0;
    Status status;
    ((status = status ? bind(++index, values) : status), ...);
    return status;
  }

  // True while a row is ready to read; false once the statement is done.
  Result<bool> step();
  // Steps to the end (for statements that return no rows).
  Status run();

  // Typed reads of the current row; a NULL or another storage class fails naming the column.
  Result<std::int64_t> int64(int column) const;
  Result<std::optional<std::int64_t>> opt_int64(int column) const;
  Result<std::string> text(int column) const;
  Result<std::optional<std::string>> opt_text(int column) const;
  Result<bool> flag(int column) const;

 private:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Error type_error(int column, int found) const;
  std::string column_text(int column) const;
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

// Prepares, binds and runs one statement that returns no rows.
template <class... Values>
Status execute(sqlite3* db, std::string_view sql, const Values&... values) {
  auto stmt = BRINDLE_TRY(Statement::prepare(db, sql));
  BRINDLE_TRYV(stmt.bind_all(values...));
  return stmt.run();
}

// One statement under one lock hold: the form of every single-statement write.
template <class... Values>
Status execute_locked(Storage& storage, std::string_view sql, const Values&... values) {
  auto db = BRINDLE_TRY(storage.lock());
  return execute(*db, sql, values...);
}

// Runs every row of `stmt` through `read` (a Result<T>(const Statement&)); the first failure
// fails the whole list. Rows are moved straight into place: long lists (a two-hour transcript,
// every recording) are read often.
template <class T, class Read>
Result<std::vector<T>> read_all(Statement& stmt, Read read) {
  std::vector<T> rows;
  while (BRINDLE_TRY(stmt.step())) {
    Result<T> row = read(stmt);
    if (!row) return fail(std::move(row).error());
    rows.push_back(std::move(*row));
  }
  return rows;
}

}  // namespace brindle::storage::detail
