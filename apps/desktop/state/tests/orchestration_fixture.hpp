#pragma once
// A store in a fresh temporary folder with its own protection key, and raw SQL beside the store
// for what the application never does itself (triggers, values of other storage classes).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "brindle/data_protection.hpp"
#include "brindle/storage/storage.hpp"
#include "brindle_test/temp_dir.hpp"

#define ASSERT_OK(expr)                                                        \
  do {                                                                         \
    auto&& assert_ok_result_ = (expr);                                         \
    ASSERT_TRUE(assert_ok_result_) << assert_ok_result_.error().format_chain(); \
  } while (0)

namespace orchestration_test {

class StoreTest : public ::testing::Test {
 public:
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
    auto opened = brindle::storage::Storage::open(dir_ / "brindle.db");
    ASSERT_TRUE(opened) << opened.error().format_chain();
    storage_ = *opened;
  }

  brindle::storage::Storage& db() { return *storage_; }

  // Runs SQL on the store's own connection; fails the test on an SQLite error.
  void exec(const std::string& sql) {
    auto g = storage_->lock();
    ASSERT_TRUE(g);
    char* err = nullptr;
    int rc = sqlite3_exec(**g, sql.c_str(), nullptr, nullptr, &err);
    std::string msg = err ? err : "";
    sqlite3_free(err);
    ASSERT_EQ(rc, SQLITE_OK) << msg << " in " << sql;
  }

  // Every row of the query, columns joined by "|" (NULL as "NULL").
  std::vector<std::string> rows(const std::string& sql) {
    std::vector<std::string> out;
    auto g = storage_->lock();
    EXPECT_TRUE(g);
    if (!g) return out;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(**g, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(**g);
    while (st && sqlite3_step(st) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        if (i) row += "|";
        const auto* text = sqlite3_column_text(st, i);
        row += text ? std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(st, i)) : "NULL";
      }
      out.push_back(row);
    }
    sqlite3_finalize(st);
    return out;
  }

  // The stored (raw) text of a setting, "<absent>" when there is no row.
  std::string raw_setting(const std::string& key) {
    auto r = rows("SELECT value FROM settings WHERE key = '" + key + "'");
    return r.empty() ? "<absent>" : r.front();
  }

  // Replaces the protection key, so every value sealed so far can no longer be unprotected.
  void replace_protection_key() {
    brindle_test::write_file(brindle::default_protection_key_path(), std::string(32, 'k'));
  }

  brindle_test::TempDir dir_{"brindle-state"};
  brindle_test::TempDir config_{"brindle-config"};
  std::shared_ptr<brindle::storage::Storage> storage_;
};

}  // namespace orchestration_test
