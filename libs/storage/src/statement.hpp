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

  // Typed reads of the current row into `out`; a NULL where no optional is given or another
  // storage class fails naming the column. Reading in place keeps long lists cheap.
  Status get(int column, std::int64_t& out) const;
  Status get(int column, std::optional<std::int64_t>& out) const;
  Status get(int column, std::string& out) const;
  Status get(int column, std::optional<std::string>& out) const;
  Status get(int column, bool& out) const;  // an integer, non-zero meaning set

  // Reads columns 0, 1, 2, ... into the given fields, in order.
  template <class... Fields>
  Status columns(Fields&... fields) const {
    int column = 0;
    Status status;
    ((status = status ? get(column++, fields) : status), ...);
    return status;
  }

 private:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Error type_error(int column, int found) const;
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

// Reads every row of `stmt` with `read` (a Status(const Statement&, T&)); the first failure fails
// the whole list.
template <class T, class Read>
Result<std::vector<T>> read_all(Statement& stmt, Read read) {
  std::vector<T> rows;
  while (BRINDLE_TRY(stmt.step())) {
    BRINDLE_TRYV(read(stmt, rows.emplace_back()));
  }
  return rows;
}

// Every row of one query under one lock hold, read with `read` as in read_all.
template <class T, class Read, class... Values>
Result<std::vector<T>> query_all_locked(Storage& storage, std::string_view sql, Read read, const Values&... values) {
  auto db = BRINDLE_TRY(storage.lock());
  auto stmt = BRINDLE_TRY(Statement::prepare(*db, sql));
  BRINDLE_TRYV(stmt.bind_all(values...));
  return read_all<T>(stmt, read);
}

// The first row of one query under one lock hold, or nothing when it returns none.
template <class T, class Read, class... Values>
Result<std::optional<T>> query_one_locked(Storage& storage, std::string_view sql, Read read,
                                          const Values&... values) {
  auto db = BRINDLE_TRY(storage.lock());
  auto stmt = BRINDLE_TRY(Statement::prepare(*db, sql));
  BRINDLE_TRYV(stmt.bind_all(values...));
  if (!BRINDLE_TRY(stmt.step())) return std::optional<T>();
  std::optional<T> row(std::in_place);
  BRINDLE_TRYV(read(stmt, *row));
  return row;
}

}  // namespace brindle::storage::detail
