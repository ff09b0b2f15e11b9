#pragma once
// The application state in the shell: made by the setup hook, registered as managed state and
// given the shell's handle, through which its threads reach the page.
#include <filesystem>
#include <memory>

#include "brindle/app/app_handle.hpp"
#include "brindle/app/app_state.hpp"
#include "brindle/shell/shell.hpp"

namespace brindle::app {

// The shell as the state sees it.
class ShellAppHandle final : public AppHandle {
 public:
  explicit ShellAppHandle(Shell& shell) : shell_(shell) {}
  Status emit(std::string_view event, std::string payload_json) override { return shell_.emit(event, std::move(payload_json)); }
  std::shared_ptr<AppState> state() override { return shell_.state<AppState>(); }
  Status request_restart() override { return shell_.request_restart(); }

 private:
  Shell& shell_;
};

// Setup steps 2 to 4: AppState::init with the data folder, registration, the handle stored.
Status init_app_state(Shell& shell, const std::filesystem::path& data_dir, AppStateInit setup);

// The registered state; panics (brindle::app::Panic) when none is registered.
std::shared_ptr<AppState> managed_app_state(Shell& shell);

}  // namespace brindle::app
