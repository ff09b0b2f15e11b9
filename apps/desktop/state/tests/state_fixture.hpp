#pragma once
// What the state's tests share: a data folder in a temporary folder, a state on the simulated
// sound system, raw SQL on the database file from a second connection, and a latch.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "brindle/app/app_state.hpp"
#include "brindle/audio/sim_backend.hpp"
#include "brindle_test/temp_dir.hpp"

namespace state_test {

// Runs SQL on the database file through a connection of its own; fails the test on an error.
void exec_sql(const std::filesystem::path& db, const std::string& sql);

// Opens a FIFO for reading (waiting for its writer) and reads it to its end, so a probe thread
// blocked on writing it can finish.
std::string drain_fifo(const std::filesystem::path& fifo);

// A gate one thread waits at until another opens it.
class Latch {
 public:
  void open();
  void wait();

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// Poisons `mutex` for good, as a holder that unwound would.
template <class Mutex>
void poison(Mutex& mutex) {
  try {
    auto held = mutex.lock();
    throw std::runtime_error("holder unwound");
  } catch (const std::runtime_error&) {
  }
}

struct StateFixture : ::testing::Test {
  brindle_test::TempDir dir{"brindle-state"};
  std::filesystem::path data = dir / "data";
  std::filesystem::path db_path() const { return data / "brindle.db"; }

  // The simulated sound system and a maintenance body that only signals.
  brindle::app::AppStateInit quiet_setup() const;
  // init with quiet_setup(); fails the test when it fails.
  std::shared_ptr<brindle::app::AppState> start();
};

}  // namespace state_test

#define ASSERT_OK(expr)                                                        \
  do {                                                                         \
    auto&& assert_ok_result_ = (expr);                                         \
    ASSERT_TRUE(assert_ok_result_) << assert_ok_result_.error().format_chain(); \
  } while (0)
