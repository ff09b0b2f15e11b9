#pragma once
// The state's store with its own protection key, and reads of the raw settings rows for what the
// application never shows (the stored, protected form).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "brindle/app/app_state.hpp"
#include "brindle/data_protection.hpp"
#include "brindle/storage/storage.hpp"
#include "brindle_test/temp_dir.hpp"
#include "state_fixture.hpp"

namespace orchestration_test {

class StoreTest : public state_test::StateFixture {
 public:
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    state_ = start();
    ASSERT_TRUE(state_);
  }

  brindle::storage::Storage& db() { return *state_->storage; }
  void exec(const std::string& sql) { state_test::exec_sql(db_path(), sql); }

  // Every row of the query on the store's own connection, columns joined by "|".
  std::vector<std::string> rows(const std::string& sql) {
    std::vector<std::string> out;
    auto g = db().lock();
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
    brindle_test::write_file(*brindle::default_protection_key_path(), std::string(32, 'k'));
  }

  std::shared_ptr<brindle::app::AppState> state_;
};

}  // namespace orchestration_test
