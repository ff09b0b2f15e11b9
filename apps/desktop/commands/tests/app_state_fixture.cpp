/*
 * Starts an application state for a test and reaches into its settings and database directly.
 */
#include "app_state_fixture.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>

#include "brindle/audio/sim_backend.hpp"
#include "brindle/storage/settings.hpp"

namespace commands_test {

using namespace brindle;
using namespace brindle::app;

Result<std::shared_ptr<AppState>> start_simulated_state(const std::filesystem::path& dir, AppStateInit setup,
                                                        KeyFolder keys) {
  // Set before init so that the start already sees it; the variable belongs to the whole process
  // and stays set after the test.
  if (keys == KeyFolder::own) setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  if (!setup.audio_backend) setup.audio_backend = std::make_shared<audio::SimBackend>();
  // Replaces any maintenance seam the caller put in the setup.
  setup.seams.maintenance = [](std::shared_ptr<storage::Storage>, Sender<Unit> done) { done.try_send(Unit{}); };
  return AppState::init(dir / "data", std::move(setup));
}

std::optional<std::string> read_setting(AppState& state, const std::string& key) {
  auto v = storage::get_setting(*state.storage, key);
  EXPECT_TRUE(v) << v.error().format_chain();
  return v ? *v : std::nullopt;
}

void exec_sql(AppState& state, const std::string& sql) {
  // Held through the error message too, so that sqlite3_errmsg describes this statement.
  auto g = state.storage->lock();
  ASSERT_TRUE(g);
  ASSERT_EQ(sqlite3_exec(**g, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(**g);
}

}  // namespace commands_test
