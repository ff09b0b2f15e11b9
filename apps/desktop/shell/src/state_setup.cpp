/*
 * Creates the application state, puts it in the shell's care and gives it a handle back to the
 * shell; later callers fetch that same state or get a Panic.
 */
#include "brindle/shell/state_setup.hpp"

#include "brindle/app/panic.hpp"

namespace brindle::app {

Status init_app_state(Shell& shell, const std::filesystem::path& data_dir, AppStateInit setup) {
  auto state = BRINDLE_TRY(AppState::init(data_dir, std::move(setup)));
  // Must precede the next line, whose lookup throws while no state is managed.
  shell.manage(state);
  managed_app_state(shell)->set_app_handle(std::make_shared<ShellAppHandle>(shell));
  return {};
}

std::shared_ptr<AppState> managed_app_state(Shell& shell) {
  auto state = shell.state<AppState>();
  if (!state) throw Panic("state not managed");
  return state;
}

}  // namespace brindle::app
