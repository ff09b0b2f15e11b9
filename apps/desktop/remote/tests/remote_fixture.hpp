#pragma once
// A real application state over a database in a temporary folder (its protection key there too),
// raw SQL on that database from a second connection, and the search for leaked secrets.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "brindle/app/app_state.hpp"
#include "brindle_test/temp_dir.hpp"

namespace remote_test {

class RemoteTest : public ::testing::Test {
 public:
  void SetUp() override;

  brindle::app::AppState& state() { return *state_; }
  brindle::storage::Storage& db() { return *state_->storage; }
  // Runs SQL through a connection of its own; fails the test on an error.
  void exec(const std::string& sql);
  // The first column of every row of a query, NULL as "NULL".
  std::vector<std::string> query(const std::string& sql);
  // The stored text of a setting, "<absent>" when there is no row.
  std::string raw_setting(const std::string& key);
  // Makes every write of `key` fail with "blocked <key>".
  void block_writes(const std::string& key);
  void unblock_writes(const std::string& key);
  // Records the key of every settings write in order; read with writes().
  void record_writes();
  std::vector<std::string> writes();

  brindle_test::TempDir dir{"brindle-remote"};
  std::shared_ptr<brindle::app::AppState> state_;
};

// Fails the test when `text` holds any of the secrets.
void expect_no_secret(const std::string& text, const std::vector<std::string>& secrets);

}  // namespace remote_test

#define ASSERT_OK(expr)                                                        \
  do {                                                                         \
    auto&& assert_ok_result_ = (expr);                                         \
    ASSERT_TRUE(assert_ok_result_) << assert_ok_result_.error().format_chain(); \
  } while (0)
