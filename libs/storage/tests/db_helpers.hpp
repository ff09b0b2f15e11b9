#pragma once
// Looking at store files from outside the store: a second connection of our own, and the
// sqlite3 shell as a reader nobody here wrote.
#include <sqlite3.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "brindle/storage/storage.hpp"
#include "brindle_test/temp_dir.hpp"

namespace storage_test {

// A raw connection; every call fails the test on an SQLite error.
class RawDb {
 public:
  explicit RawDb(const std::filesystem::path& path);
  ~RawDb();
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  void exec(const std::string& sql);
  // SQLite's message when `sql` fails, else empty.
  std::string try_exec(const std::string& sql);
  // Every row, its columns joined by "|" (NULL written as "NULL").
  std::vector<std::string> rows(const std::string& sql);
  std::string one(const std::string& sql);
  sqlite3* get() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// Output of `sqlite3 -batch PATH SQL` (its standard output; a failing run fails the test).
std::string shell(const std::filesystem::path& path, const std::string& sql);

// A store in a fresh temporary folder.
struct StoreFixture : ::testing::Test {
  brindle_test::TempDir dir{"brindle-storage"};
  std::filesystem::path path = dir / "brindle.db";
  std::shared_ptr<brindle::storage::Storage> storage;

  void SetUp() override;
  brindle::storage::Storage& db() { return *storage; }
  // A recordings row with default fields; returns its id.
  std::int64_t add_recording(const std::string& name = "rec");
};

}  // namespace storage_test

#define ASSERT_OK(expr)                                                        \
  do {                                                                         \
    auto&& assert_ok_result_ = (expr);                                         \
    ASSERT_TRUE(assert_ok_result_) << assert_ok_result_.error().format_chain(); \
  } while (0)
