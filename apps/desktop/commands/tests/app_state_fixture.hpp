#pragma once
// A real application state for the tests of the program's bodies: a data folder under the test's
// temporary folder, the simulated audio engine and a maintenance pass that only signals its end.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "brindle/app/app_state.hpp"

namespace commands_test {

// Where the data protection key lives: the test folder's own "config" (XDG_CONFIG_HOME is set to
// it), or wherever XDG_CONFIG_HOME already points, for a test that set up the XDG folders itself.
enum class KeyFolder { own, inherited };

// Starts a state in `dir / "data"`. `setup` keeps its services and its audio back end when it has
// one (a fresh SimBackend otherwise); its maintenance only signals, so a start never waits on it.
brindle::Result<std::shared_ptr<brindle::app::AppState>> start_simulated_state(
    const std::filesystem::path& dir, brindle::app::AppStateInit setup = {}, KeyFolder keys = KeyFolder::own);

// A setting as the store reads it; fails the test on an error.
std::optional<std::string> read_setting(brindle::app::AppState& state, const std::string& key);
// SQL on the store's own connection; fails the test on an error.
void exec_sql(brindle::app::AppState& state, const std::string& sql);

}  // namespace commands_test
